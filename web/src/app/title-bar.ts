// Keeps the native title bar and window icon in the colours of the theme.
// Both calls are cosmetic: a failure is ignored.
import { invoke } from "../bridge";

export interface TitleBarColors {
  caption: string;
  text: string;
  border: string;
}

// Null unless all three properties are set.
export function readTitleBarColors(read: (property: string) => string): TitleBarColors | null {
  const caption = read("--app-palette-level0").trim();
  const text = read("--app-palette-text-primary").trim();
  const border = read("--app-palette-level2").trim();
  return caption && text && border ? { caption, text, border } : null;
}

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export function syncTitleBar(
  colorTheme: string,
  read: (property: string) => string,
  call: Invoke = (command, args) => invoke(command, args),
): void {
  const colors = readTitleBarColors(read);
  if (!colors) return;
  call("set_titlebar_colors", { ...colors }).catch(() => undefined);
  call("set_window_icon", { theme: colorTheme }).catch(() => undefined);
}

// On the first frame, at every theme change (the caller re-runs it) and at
// every change of the system's dark-mode preference. Returns its stop.
export function startTitleBarSync(colorTheme: string): () => void {
  const read = (property: string) => getComputedStyle(document.documentElement).getPropertyValue(property);
  const frame = requestAnimationFrame(() => syncTitleBar(colorTheme, read));
  const media = window.matchMedia?.("(prefers-color-scheme: dark)");
  const onChange = () => syncTitleBar(colorTheme, read);
  media?.addEventListener?.("change", onChange);
  return () => {
    cancelAnimationFrame(frame);
    media?.removeEventListener?.("change", onChange);
  };
}
