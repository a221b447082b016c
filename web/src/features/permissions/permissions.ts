// Microphone and accessibility access as the interface sees it: the checks
// that keep the store's permission states current, and the decisions of the
// permissions dialog. On Linux the native checks say whether the sound
// server offers an input device and whether the accessibility bus (AT-SPI)
// and the X input extensions answer; on macOS they are the privacy grants.
import { invoke, listen } from "../../bridge";
import type { Platform } from "../../core/platform";
import type { Visibility } from "../../core/periodic";
import type { AppStore, PermissionState } from "../../state/store";
import type { MessageDescriptor } from "../../i18n";

export type PermissionKind = "microphone" | "accessibility";
export const PERMISSION_KINDS: readonly PermissionKind[] = ["microphone", "accessibility"];

export interface PermissionStatus {
  kind: PermissionKind;
  state: string;
  promptShown: boolean;
}

type Invoke = <T>(command: string) => Promise<T>;
const bridgeInvoke: Invoke = (command) => invoke(command);

export const isGranted = (state: PermissionState): boolean => state === "authorized";

export function setPermission(store: AppStore, kind: PermissionKind, state: PermissionState): void {
  if (store.getState().permissions[kind] === state) return;
  store.setState((draft) => {
    draft.permissions[kind] = state;
  });
}

// One poll: both checks in parallel; a failed check stores null (unknown).
export async function pollPermissions(store: AppStore, call: Invoke = bridgeInvoke): Promise<void> {
  await Promise.all(
    PERMISSION_KINDS.map(async (kind) => {
      try {
        const status = await call<PermissionStatus>(`check_${kind}_permission`);
        setPermission(store, kind, typeof status?.state === "string" ? status.state : null);
      } catch {
        console.warn(`Failed to fetch ${kind} permission`);
        setPermission(store, kind, null);
      }
    }),
  );
}

// The native side watches what the checks read (the sound server's capture
// sources, the accessibility bus) and says so with this event, so nothing
// polls while everything is granted. While something is missing the checks
// also run on a slow timer, for what no watch sees (the X server's input
// extensions, a bus that answers later than it appears): every few seconds
// while the window is shown and the user may be granting it, once a minute
// while it is hidden (the key listener starts once accessibility is
// granted, for instance at login on a desktop that starts its accessibility
// bus after this application).
export const PERMISSIONS_CHANGED_EVENT = "permissions_changed";
export const PERMISSION_MISSING_POLL_MS = 5000;
export const PERMISSION_HIDDEN_POLL_MS = 60_000;

export type { Visibility } from "../../core/periodic";

// Calls `changed` whenever the native watch reports a change; gives the way
// to stop.
export type PermissionWatch = (changed: () => void) => () => void;

const bridgeWatch: PermissionWatch = (changed) => {
  let stopped = false;
  let unlisten: () => void = () => undefined;
  listen(PERMISSIONS_CHANGED_EVENT, changed).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    () => console.warn("Cannot follow permission changes; checking on a timer"),
  );
  return () => {
    stopped = true;
    unlisten();
  };
};

const allGranted = (store: AppStore): boolean =>
  PERMISSION_KINDS.every((kind) => isGranted(store.getState().permissions[kind]));

// Checks at once, whenever the watch reports a change and whenever the
// window shows again, and on the slow timer above while something is
// missing. A check asked for while one runs runs once more after it, so a
// change seen during a check is never lost.
export function startPermissionPoll(
  store: AppStore,
  call: Invoke = bridgeInvoke,
  visibility: Visibility | undefined = typeof document === "undefined" ? undefined : document,
  watch: PermissionWatch = bridgeWatch,
): () => void {
  let running = false;
  let again = false;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const hidden = () => visibility?.visibilityState === "hidden";
  const schedule = () => {
    clearTimeout(timer);
    timer = undefined;
    if (stopped || running || allGranted(store)) return;
    timer = setTimeout(check, hidden() ? PERMISSION_HIDDEN_POLL_MS : PERMISSION_MISSING_POLL_MS);
  };
  const check = () => {
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    clearTimeout(timer);
    void pollPermissions(store, call).finally(() => {
      running = false;
      if (again) {
        again = false;
        check();
        return;
      }
      schedule();
    });
  };
  const onVisibility = () => (hidden() ? schedule() : check());
  const unwatch = watch(check);
  visibility?.addEventListener("visibilitychange", onVisibility);
  check();
  return () => {
    stopped = true;
    clearTimeout(timer);
    unwatch();
    visibility?.removeEventListener("visibilitychange", onVisibility);
  };
}

export function requestPermission(store: AppStore, kind: PermissionKind, call: Invoke = bridgeInvoke): Promise<void> {
  return call<PermissionStatus>(`request_${kind}_permission`).then((status) =>
    setPermission(store, kind, typeof status?.state === "string" ? status.state : null),
  );
}

// "hidden": nothing missing (or not known yet); "missing": at least one
// permission is not granted; "restart": everything was missing at some point
// and is granted now, which the running process only picks up after a restart.
export type DialogMode = "hidden" | "missing" | "restart";

export function nextDialogMode(
  previous: DialogMode,
  permissions: Record<PermissionKind, PermissionState>,
): DialogMode {
  const states = PERMISSION_KINDS.map((kind) => permissions[kind]);
  if (states.some((state) => state === null)) return previous;
  if (states.some((state) => !isGranted(state))) return "missing";
  return previous === "hidden" ? "hidden" : "restart";
}

export function statusChip(state: PermissionState): MessageDescriptor & { color: "success" | "warning" | "error" | "default" } {
  switch (state) {
    case null:
      return { id: "checking", defaultMessage: "Checking", color: "default" };
    case "authorized":
      return { id: "authorized", defaultMessage: "Authorized", color: "success" };
    case "not-determined":
      return { id: "awaiting_approval", defaultMessage: "Awaiting approval", color: "warning" };
    case "restricted":
      return { id: "restricted_by_system", defaultMessage: "Restricted by system", color: "error" };
    default:
      return { id: "not_authorized", defaultMessage: "Not authorized", color: "error" };
  }
}

export interface PermissionRow {
  kind: PermissionKind;
  heading: MessageDescriptor;
  location: MessageDescriptor;
  explanation: MessageDescriptor;
}

// Where the user grants each permission: the macOS privacy panes, or on the
// Linux desktop the sound settings and the accessibility settings.
const LOCATIONS: Record<"linux" | "darwin", Record<PermissionKind, MessageDescriptor>> = {
  linux: {
    microphone: {
      id: "sound_settings_input_pulseaudio_or_pipewire",
      defaultMessage: "Sound settings → Input (PulseAudio or PipeWire)",
    },
    accessibility: {
      id: "accessibility_settings_assistive_technologies_at_spi",
      defaultMessage: "Accessibility settings → Assistive technologies (AT-SPI)",
    },
  },
  darwin: {
    microphone: {
      id: "system_settings_privacy_security_microphone",
      defaultMessage: "System Settings → Privacy & Security → Microphone",
    },
    accessibility: {
      id: "system_settings_privacy_security_accessibility",
      defaultMessage: "System Settings → Privacy & Security → Accessibility",
    },
  },
};

export function permissionRows(platform: Platform): PermissionRow[] {
  const locations = LOCATIONS[platform === "darwin" ? "darwin" : "linux"];
  return [
    {
      kind: "microphone",
      heading: { id: "microphone_access", defaultMessage: "Microphone access" },
      location: locations.microphone,
      explanation: {
        id: "allows_razuva_to_capture_audio_from_your_microphone_for_tran",
        defaultMessage: "Allows Lorvo to capture audio from your microphone for transcription.",
      },
    },
    {
      kind: "accessibility",
      heading: { id: "accessibility", defaultMessage: "Accessibility" },
      location: locations.accessibility,
      explanation: {
        id: "lets_you_trigger_dictation_hotkeys_while_using_other_applica",
        defaultMessage: "Lets you trigger dictation hotkeys while using other applications.",
      },
    },
  ];
}
