// Key names as the keyboard listener reports them, compared without regard
// to letter case; the default combos per platform; display labels.
import type { Platform as HostPlatform } from "../../core/platform";

export type Combo = string[];
export type Platform = "macos" | "windows" | "linux" | "unknown";

export function platformOf(name: string | null | undefined): Platform {
  return name === "macos" || name === "windows" || name === "linux" ? name : "unknown";
}

const HOST_PLATFORMS: Record<HostPlatform, Platform> = { linux: "linux", darwin: "macos", win32: "windows" };

// The platform the native side reports, in the names the defaults and
// labels use.
export function hotkeyPlatform(host: HostPlatform): Platform {
  return HOST_PLATFORMS[host];
}

const DEFAULTS: Record<string, Record<"macos" | "windows" | "other", Combo>> = {
  dictate: { macos: ["Function"], windows: ["MetaLeft", "ControlLeft"], other: ["ControlLeft", "Space"] },
  "cancel-transcription": { macos: ["Escape"], windows: ["Escape"], other: ["Escape"] },
};

export function defaultHotkey(action: string, platform: Platform): Combo | null {
  const entry = DEFAULTS[action];
  if (!entry) return null;
  if (platform === "macos") return entry.macos;
  if (platform === "windows") return entry.windows;
  return entry.other;
}

const MODIFIER_PREFIXES = ["meta", "control", "shift", "alt", "option", "function"];

export function isModifierKey(name: string): boolean {
  const lower = name.toLowerCase();
  return MODIFIER_PREFIXES.some((prefix) => lower.startsWith(prefix));
}

export function isModifierOnlyCombo(combo: Combo): boolean {
  return combo.length > 0 && combo.every(isModifierKey);
}

// Lower-cased, without repeats.
export function keySet(keys: readonly string[]): Set<string> {
  return new Set(keys.map((key) => key.toLowerCase()));
}

// A combo is held only when the held set is exactly the combo's keys.
export function comboMatches(combo: Combo, held: readonly string[]): boolean {
  if (combo.length === 0) return false;
  const want = keySet(combo);
  const have = keySet(held);
  if (want.size !== have.size) return false;
  for (const key of want) if (!have.has(key)) return false;
  return true;
}

export function formatKeyLabel(name: string, platform: Platform): string {
  const lower = name.toLowerCase();
  const mac = platform === "macos";
  if (lower.startsWith("key")) return name.slice(3).toUpperCase();
  if (lower.startsWith("meta")) return mac ? "⌘" : "⊞";
  if (lower.startsWith("control")) return mac ? "⌃" : "Ctrl";
  if (lower.startsWith("shift")) return mac ? "⇧" : "Shift";
  if (lower.startsWith("alt") || lower.startsWith("option")) return mac ? "⌥" : "Alt";
  if (lower.startsWith("function")) return "Fn";
  return name;
}

export function formatCombo(combo: Combo, platform: Platform): string {
  return combo.map((key) => formatKeyLabel(key, platform)).join(" + ");
}
