import { describe, expect, it } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { withFakeTransport } from "../../test/harness";
import { createAppStore } from "../../state/store";
import { intlFor, LOCALES } from "../../i18n";
import { RESTORED_FROM_BACKUP, RESTORE_NOTICE_MS, showRestoreNotice } from "./start";

let transport: FakeTransport;
withFakeTransport((fresh) => {
  transport = fresh;
});

const NOTICE = {
  backupPath: "/home/u/.config/com.lorvo.desktop/backups/lorvo-20261214-093000.db",
  backupTakenAt: Date.UTC(2026, 11, 14, 9, 30),
  archivePath: "/home/u/.config/com.lorvo.desktop/lorvo.db.corrupt.20261215-101500",
  restoredAt: Date.UTC(2026, 11, 15, 10, 15),
};

describe("the restore notice", () => {
  it("tells the time of the backup and where the damaged file was kept, once", async () => {
    let record: unknown = NOTICE;
    transport.replies.set("take_database_restore_notice", () => {
      const once = record;
      record = null;
      return once;
    });
    const store = createAppStore({ persists: false });
    expect(await showRestoreNotice(store)).toBe(true);
    const shown = store.getState();
    expect(shown.snackbarCounter).toBe(1);
    expect(shown.snackbarMessage).toContain(NOTICE.archivePath);
    expect(shown.snackbarMessage).toContain("2026");
    expect(shown.snackbarDuration).toBe(RESTORE_NOTICE_MS);
    expect(await showRestoreNotice(store)).toBe(false);
    expect(store.getState().snackbarCounter).toBe(1);
  });

  it.each([null, {}, { ...NOTICE, backupTakenAt: "yesterday" }, "text"])(
    "shows nothing for the reply %j",
    async (reply) => {
      transport.replies.set("take_database_restore_notice", () => reply);
      const store = createAppStore({ persists: false });
      expect(await showRestoreNotice(store)).toBe(false);
      expect(store.getState().snackbarCounter).toBe(0);
    },
  );

  it.each(LOCALES)("%s names the backup's date and the archive", (locale) => {
    const text = intlFor(locale).formatMessage(RESTORED_FROM_BACKUP, {
      backupTime: new Date(NOTICE.backupTakenAt),
      archivePath: NOTICE.archivePath,
    }) as string;
    expect(text).toContain(NOTICE.archivePath);
    expect(text).toMatch(/2026/);
  });
});
