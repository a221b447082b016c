// Microphone and accessibility access as the interface sees it: the poll that
// keeps the store's permission states current, and the decisions of the
// permissions dialog. On Linux the native checks say whether the sound
// server offers an input device and whether the accessibility bus (AT-SPI)
// and the X input extensions answer; on macOS they are the privacy grants.
import { invoke } from "../../bridge";
import type { Platform } from "../../core/platform";
import { startPeriodicTask, type Visibility } from "../../core/periodic";
import type { AppStore, PermissionState } from "../../state/store";
import type { MessageDescriptor } from "../../i18n";

export const PERMISSION_POLL_MS = 1000;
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

// While the main window is hidden nobody sees the dialog, and what the
// checks watch (a sound server's input, the accessibility bus) changes only
// when the user changes the desktop. The hidden poll is there for the key
// listener, which starts once accessibility is granted: it checks once a
// minute while something is not granted yet (a desktop that starts its
// accessibility bus after this application, at login) and stops once all is
// granted, until the window shows again.
export const PERMISSION_HIDDEN_POLL_MS = 60_000;

export type { Visibility } from "../../core/periodic";

const allGranted = (store: AppStore): boolean =>
  PERMISSION_KINDS.every((kind) => isGranted(store.getState().permissions[kind]));

// Immediately and then every second while the window is shown, as above
// while it is hidden, and at once when it shows again; a poll never starts
// while one runs.
export function startPermissionPoll(
  store: AppStore,
  call: Invoke = bridgeInvoke,
  visibility: Visibility | undefined = typeof document === "undefined" ? undefined : document,
): () => void {
  let running: Promise<void> | null = null;
  const poll = () => {
    running ??= pollPermissions(store, call).finally(() => (running = null));
    return running;
  };
  const hidden = () => visibility?.visibilityState === "hidden";
  const startHiddenPoll = (immediate: boolean): (() => void) => {
    if (!immediate && allGranted(store)) return () => undefined;
    let stopped = false;
    let stop: () => void = () => void (stopped = true);
    const untilGranted = async () => {
      await poll();
      if (allGranted(store)) stop();
    };
    const stopTask = startPeriodicTask(untilGranted, PERMISSION_HIDDEN_POLL_MS, { immediate });
    if (stopped) stopTask();
    stop = stopTask;
    return () => stop();
  };
  let stopTimer = hidden() ? startHiddenPoll(true) : startPeriodicTask(poll, PERMISSION_POLL_MS);
  const onVisibility = () => {
    stopTimer();
    stopTimer = hidden() ? startHiddenPoll(false) : startPeriodicTask(poll, PERMISSION_POLL_MS);
  };
  visibility?.addEventListener("visibilitychange", onVisibility);
  return () => {
    visibility?.removeEventListener("visibilitychange", onVisibility);
    stopTimer();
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
