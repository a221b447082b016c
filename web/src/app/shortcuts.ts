// The settings shortcut: Ctrl+Comma (Command+Comma on macOS) opens the
// settings page, unless the settings page is already showing (a second press
// there adds no history entry).
import type { Platform } from "../core/platform";

export const SETTINGS_PATH = "/dashboard/settings";

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function isSettingsShortcut(event: ShortcutKey, platform: Platform): boolean {
  const command = platform === "darwin" ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  return command && !event.altKey && !event.shiftKey && event.key === ",";
}

export function onSettingsPage(pathname: string): boolean {
  return pathname === SETTINGS_PATH;
}

export function installSettingsShortcut(
  target: Pick<Window, "addEventListener" | "removeEventListener">,
  platform: Platform,
  currentPath: () => string,
  navigate: (path: string) => void,
): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isSettingsShortcut(event, platform)) return;
    event.preventDefault();
    if (!onSettingsPage(currentPath())) navigate(SETTINGS_PATH);
  };
  target.addEventListener("keydown", onKey);
  return () => target.removeEventListener("keydown", onKey);
}
