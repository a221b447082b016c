// The platform the interface runs on, as the native OS service reports it
// (the bridge runtime carries it into every page), never guessed from the
// user agent. Texts that name system settings and the settings shortcut
// depend on it.

export type Platform = "linux" | "darwin" | "win32";

export function platformFrom(runtime: unknown): Platform | null {
  if (runtime === null || typeof runtime !== "object") return null;
  const value = (runtime as { platform?: unknown }).platform;
  return value === "linux" || value === "darwin" || value === "win32" ? value : null;
}

// "linux" when the page has no native runtime that says otherwise: this
// build only runs on the Linux desktop.
export function currentPlatform(): Platform {
  return platformFrom(typeof window === "undefined" ? undefined : window.__LORVO__) ?? "linux";
}
