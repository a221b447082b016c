// Brings the main window forward. Requests that arrive while one is in flight
// share it instead of sending another; a failure goes to the console only.
import { invoke } from "../bridge";

let inFlight: Promise<void> | null = null;

export function surfaceMainWindow(call: () => Promise<unknown> = () => invoke("surface_main_window")): Promise<void> {
  if (inFlight) return inFlight;
  inFlight = call()
    .then(
      () => undefined,
      (error: unknown) => console.warn("surface_main_window failed:", error),
    )
    .finally(() => {
      inFlight = null;
    });
  return inFlight;
}

export const SURFACE_ON_LAUNCH_KEY = "lorvo:surface-main-window-on-launch";

// The flag the update flow leaves before a restart: consumed once.
export function takeSurfaceOnLaunch(read: (key: string) => string | null, remove: (key: string) => void): boolean {
  const value = read(SURFACE_ON_LAUNCH_KEY);
  if (value === null) return false;
  remove(SURFACE_ON_LAUNCH_KEY);
  return value === "1" || value === '"1"';
}
