// The lines a sway user pastes into the compositor's configuration so a
// shortcut reaches Lorvo on Wayland, where no application can hear global
// keys: one `bindsym` for the press and one `bindsym --release` for the
// release (push-to-talk needs both), each running `lorvo --action` by the
// running executable's absolute path (a copy started from its build folder
// is on no one's PATH).
// Key names are the XKB keysyms sway matches; the keys before the last
// one become sway's modifiers.
import type { Combo } from "../keys";

const SWAY_MODIFIERS: Record<string, string> = {
  controlleft: "Control",
  controlright: "Control",
  shiftleft: "Shift",
  shiftright: "Shift",
  alt: "Mod1",
  altleft: "Mod1",
  altright: "Mod1",
  altgr: "Mod5",
  metaleft: "Mod4",
  metaright: "Mod4",
};

const MODIFIER_KEYSYMS: Record<string, string> = {
  controlleft: "Control_L",
  controlright: "Control_R",
  shiftleft: "Shift_L",
  shiftright: "Shift_R",
  alt: "Alt_L",
  altleft: "Alt_L",
  altright: "Alt_R",
  altgr: "ISO_Level3_Shift",
  metaleft: "Super_L",
  metaright: "Super_R",
};

const KEYSYMS: Record<string, string> = {
  space: "space", return: "Return", tab: "Tab", escape: "Escape", backspace: "BackSpace",
  delete: "Delete", insert: "Insert", home: "Home", end: "End", pageup: "Prior", pagedown: "Next",
  uparrow: "Up", downarrow: "Down", leftarrow: "Left", rightarrow: "Right", capslock: "Caps_Lock",
  numlock: "Num_Lock", scrolllock: "Scroll_Lock", pause: "Pause", printscreen: "Print",
  minus: "minus", equal: "equal", comma: "comma", dot: "period", slash: "slash", semicolon: "semicolon",
  quote: "apostrophe", backquote: "grave", backslash: "backslash", leftbracket: "bracketleft",
  rightbracket: "bracketright", intlbackslash: "less", kpreturn: "KP_Enter", kpminus: "KP_Subtract",
  kpplus: "KP_Add", kpmultiply: "KP_Multiply", kpdivide: "KP_Divide", kpdecimal: "KP_Decimal",
  kpequal: "KP_Equal", volumeup: "XF86AudioRaiseVolume", volumedown: "XF86AudioLowerVolume",
  volumemute: "XF86AudioMute", apps: "Menu",
};

// The keysym of one key name, or null when sway cannot name it (Fn never
// reaches the compositor; Unknown(N) has no keysym).
export function swayKeysym(name: string): string | null {
  const lower = name.toLowerCase();
  if (MODIFIER_KEYSYMS[lower]) return MODIFIER_KEYSYMS[lower];
  if (KEYSYMS[lower]) return KEYSYMS[lower];
  let match = /^key([a-z])$/.exec(lower);
  if (match) return match[1];
  match = /^num([0-9])$/.exec(lower);
  if (match) return match[1];
  match = /^kp([0-9])$/.exec(lower);
  if (match) return `KP_${match[1]}`;
  match = /^f([1-9]|1[0-9]|2[0-4])$/.exec(lower);
  if (match) return `F${match[1]}`;
  return null;
}

// "Control+space" for ControlLeft + Space; null when a key has no name.
export function swayKeyCombo(combo: Combo): string | null {
  if (combo.length === 0) return null;
  const modifiers = combo.filter((key) => SWAY_MODIFIERS[key.toLowerCase()]);
  const others = combo.filter((key) => !SWAY_MODIFIERS[key.toLowerCase()]);
  if (others.length > 1) return null;
  // A combo of modifiers alone is bound on its last modifier's keysym.
  const last = others[0] ?? modifiers[modifiers.length - 1];
  const keysym = swayKeysym(last);
  if (!keysym) return null;
  const prefix = [...new Set(modifiers.filter((key) => key !== last).map((key) => SWAY_MODIFIERS[key.toLowerCase()]))];
  return [...prefix, keysym].join("+");
}

// sway hands the rest of an `exec` line to the shell.
export function shellWord(word: string): string {
  return /^[A-Za-z0-9_./+:@%=-]+$/.test(word) ? word : `'${word.replace(/'/g, "'\\''")}'`;
}

export function swayBindingLines(action: string, combo: Combo, executable = "lorvo"): string[] | null {
  const keys = swayKeyCombo(combo);
  if (!keys) return null;
  const command = shellWord(executable);
  return [
    `bindsym --no-repeat ${keys} exec ${command} --action ${action} press`,
    `bindsym --release ${keys} exec ${command} --action ${action} release`,
  ];
}
