#!/usr/bin/python3
"""The Qt target application of the desktop tests: a Qt 5 window with a
single-line field (QLineEdit, "line"), a multi-line one (QTextEdit, "edit")
and a single-line field that keeps at most 12 characters ("short"), driven like the GTK target (tests/env/target_app.c) with one command
per line on standard input, each answered with one line. Offsets are Qt's own:
UTF-16 code units.

  focus NAME             give NAME the keyboard focus           -> ok
  set NAME TEXT          replace NAME's text                    -> ok
  get NAME               NAME's text                            -> text TEXT
  select NAME START END  select START..END, the caret at END    -> ok
  sel NAME               the selection (or the caret twice)     -> sel START END

TEXT is escaped: "\\\\" for a backslash, "\\n" for a line feed, "\\t" for a
tab; a character Qt cannot hold in a D-Bus string (U+0000) is written as
"\\0". The window says "ready" once it is active; standard input closing ends
the application.
"""
import os
import sys

# Qt exposes its accessibility tree only when told or when a screen reader
# runs; the test desktop runs none.
os.environ.setdefault("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1")
os.environ.setdefault("QT_ACCESSIBILITY", "1")

from PyQt5.QtCore import QEvent, QObject, QSocketNotifier  # noqa: E402
from PyQt5.QtGui import QTextCursor  # noqa: E402
from PyQt5.QtWidgets import (QApplication, QLineEdit, QTextEdit,  # noqa: E402
                             QVBoxLayout, QWidget)


def escape(text):
    return (text.replace("\\", "\\\\").replace("\n", "\\n").replace("\t", "\\t")
            .replace("\0", "\\0"))


def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            i += 1
            c = {"n": "\n", "t": "\t", "0": "\0"}.get(text[i], text[i])
        out.append(c)
        i += 1
    return "".join(out)


def utf16(text):
    return len(text.encode("utf-16-le")) // 2


class Target(QObject):
    def __init__(self, app):
        super().__init__()
        self.window = QWidget()
        self.window.setWindowTitle("Lorvo Qt Target")
        layout = QVBoxLayout(self.window)
        self.line = QLineEdit()
        self.line.setAccessibleName("Qt line")
        self.edit = QTextEdit()
        self.edit.setAcceptRichText(False)
        self.edit.setAccessibleName("Qt edit")
        self.short = QLineEdit()
        self.short.setMaxLength(12)
        self.short.setAccessibleName("Qt short")
        layout.addWidget(self.line)
        layout.addWidget(self.edit)
        layout.addWidget(self.short)
        self.widgets = {"line": self.line, "edit": self.edit, "short": self.short}
        self.announced = False
        self.window.installEventFilter(self)
        self.window.resize(600, 300)
        self.window.show()
        self.notifier = QSocketNotifier(sys.stdin.fileno(), QSocketNotifier.Read)
        self.notifier.activated.connect(self.read_command)
        self.app = app

    def eventFilter(self, watched, event):
        if (not self.announced and event.type() == QEvent.WindowActivate):
            self.announced = True
            self.reply("ready")
        return False

    @staticmethod
    def reply(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def text_of(self, widget):
        return widget.toPlainText() if widget is self.edit else widget.text()

    def run(self, line):
        verb, _, rest = line.partition(" ")
        name, _, arg = rest.partition(" ")
        widget = self.widgets.get(name)
        if verb == "focus" and widget:
            self.window.activateWindow()
            widget.setFocus()
            return "ok"
        if verb == "set" and widget:
            text = unescape(arg)
            if widget is not self.edit:
                widget.setText(text)
            else:
                widget.setPlainText(text)
            return "ok"
        if verb == "get" and widget:
            return "text " + escape(self.text_of(widget))
        if verb == "select" and widget:
            start, end = (int(x) for x in arg.split())
            if widget is not self.edit:
                widget.setSelection(start, end - start) if end > start else \
                    widget.setCursorPosition(start)
            else:
                cursor = widget.textCursor()
                cursor.setPosition(start)
                cursor.setPosition(end, QTextCursor.KeepAnchor)
                widget.setTextCursor(cursor)
            return "ok"
        if verb == "sel" and widget:
            if widget is not self.edit:
                if widget.hasSelectedText():
                    start = widget.selectionStart()
                    end = start + utf16(widget.selectedText())
                else:
                    start = end = widget.cursorPosition()
            else:
                cursor = widget.textCursor()
                start, end = cursor.selectionStart(), cursor.selectionEnd()
            return "sel %d %d" % (start, end)
        return "error unknown command"

    def read_command(self):
        line = sys.stdin.readline()
        if not line:
            self.app.quit()
            return
        self.reply(self.run(line.rstrip("\n")))


def main():
    app = QApplication(sys.argv)
    target = Target(app)  # noqa: F841
    sys.exit(app.exec_())


if __name__ == "__main__":
    main()
