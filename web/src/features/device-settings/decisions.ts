// What the device and behaviour dialogs decide, kept out of the components:
// the microphone list and its entry for a saved device that is gone, the
// preview a test recording gives, the dim slider's label and saved value,
// the incognito pair, the tone-mode and paste-keybind value mappings.
import type { AppTarget } from "../../data/app-target-repo";
import type { UserPreferences } from "../../data/user";
import type { AppState } from "../../state/store";
import { encodeWavPcm16 } from "./wav";

// One row of `list_microphones`.
export interface Microphone {
  label: string;
  isDefault: boolean;
  caution: boolean;
}

// Rows without a usable label are dropped: they could not be chosen by name.
export function microphonesFromReply(reply: unknown): Microphone[] {
  if (!Array.isArray(reply)) return [];
  return reply.flatMap((row) => {
    if (typeof row !== "object" || row === null) return [];
    const { label, is_default, caution } = row as Record<string, unknown>;
    if (typeof label !== "string" || label === "") return [];
    return [{ label, isDefault: is_default === true, caution: caution === true }];
  });
}

// The select's value for "Automatic" (no preference).
export const AUTOMATIC = "";

export type MicrophoneOption =
  | { kind: "automatic"; value: typeof AUTOMATIC }
  | { kind: "device"; value: string; isDefault: boolean; caution: boolean }
  | { kind: "unavailable"; value: string };

// "Automatic" first, then the devices in the order the native side ranked
// them, then the chosen name when no device carries it, so a choice of an
// unplugged microphone stays visible and selected.
export function microphoneOptions(devices: Microphone[], chosen: string | null): MicrophoneOption[] {
  const options: MicrophoneOption[] = [{ kind: "automatic", value: AUTOMATIC }];
  for (const device of devices) {
    options.push({ kind: "device", value: device.label, isDefault: device.isDefault, caution: device.caution });
  }
  if (chosen && !devices.some((device) => device.label === chosen)) options.push({ kind: "unavailable", value: chosen });
  return options;
}

export function microphoneFromValue(value: string): string | null {
  return value === AUTOMATIC ? null : value;
}

// The preview of a finished test: a WAV when the capture had a rate and at
// least one sample, else nothing (the "no audio" notice).
export function testPreview(reply: { samples?: unknown; sampleRate?: unknown } | null | undefined): Uint8Array | null {
  const samples = reply?.samples;
  const rate = reply?.sampleRate;
  // The native reply carries a Float32Array; plain arrays still read.
  if (!(Array.isArray(samples) || samples instanceof Float32Array) || samples.length === 0) return null;
  if (typeof rate !== "number" || !Number.isFinite(rate) || rate <= 0) return null;
  return encodeWavPcm16(samples as ArrayLike<number>, rate);
}

// A dictation owns the microphone from the moment it starts until its
// teardown; the test stands aside meanwhile.
export function dictationRunning(state: Pick<AppState, "overlayPhase" | "activeRecordingMode">): boolean {
  return state.overlayPhase === "recording" || state.overlayPhase === "loading" || state.activeRecordingMode !== null;
}

export const DIM_STEP = 0.05;

export function clampDim(value: number): number {
  if (Number.isNaN(value)) return 1;
  return Math.min(1, Math.max(0, value));
}

export function dimPercentLabel(value: number): string {
  return `${Math.round(clampDim(value) * 100)}%`;
}

// Incognito off also stops counting incognito words: the second switch is
// hidden then and must not keep a stale "on".
export function applyIncognito(prefs: UserPreferences, enabled: boolean): void {
  prefs.incognitoModeEnabled = enabled;
  if (!enabled) prefs.incognitoModeIncludeInStats = false;
}

export const PILL_VISIBILITIES = ["persistent", "while_active", "hidden"] as const;

export function stylingModeShown(mode: string | null | undefined): string {
  return mode || "app";
}

export function stylingModeToStore(choice: string): string | null {
  return choice || null;
}

export const DEFAULT_PASTE_KEYBIND = "ctrl+v";
export const TERMINAL_PASTE_KEYBIND = "ctrl+shift+v";

// Ctrl+V is what every application gets without a binding, so it is stored
// as no binding; an unknown stored value shows as the default.
export function pasteKeybindShown(stored: string | null | undefined): string {
  return stored === TERMINAL_PASTE_KEYBIND ? TERMINAL_PASTE_KEYBIND : DEFAULT_PASTE_KEYBIND;
}

export function pasteKeybindToStore(value: string): string | null {
  return value === DEFAULT_PASTE_KEYBIND ? null : value;
}

export function appTargetsByName(targets: AppTarget[]): AppTarget[] {
  return [...targets].sort(
    (a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }) || a.id.localeCompare(b.id),
  );
}

// A band's bar height (0..1) for a level, the mean absolute amplitude:
// speech sits around 0.02..0.2, so the square root lifts it into view.
export function waveformBar(level: number): number {
  if (!Number.isFinite(level) || level <= 0) return 0;
  return Math.min(1, Math.sqrt(level) * 1.3);
}
