// Capturing a new combo in a hotkey field. While a field has the focus the
// held keys reported by the keyboard listener drive it: pressing keys one
// after another grows the combo, the first release ends the capture, and
// Escape pressed alone leaves the old combo in place.
import { formatCombo, keySet, type Combo, type Platform } from "../keys";

export interface CaptureState {
  // Some keys were held since the capture began.
  captured: boolean;
  // How many distinct keys were held at the previous change.
  lastCount: number;
  // The field's value: the one at focus until keys replace it.
  combo: Combo;
}

export interface CaptureStep {
  state: CaptureState;
  // The new value to save, when this change replaced it.
  commit: Combo | null;
  // The capture is over (the field gives up the focus).
  end: boolean;
}

export function startCapture(valueAtFocus: Combo): CaptureState {
  return { captured: false, lastCount: 0, combo: [...valueAtFocus] };
}

// The held keys without repeats (ignoring letter case), first one kept.
export function distinctKeys(keys: readonly string[]): Combo {
  const seen = new Set<string>();
  const out: Combo = [];
  for (const key of keys) {
    const lower = key.toLowerCase();
    if (seen.has(lower)) continue;
    seen.add(lower);
    out.push(key);
  }
  return out;
}

export function captureStep(state: CaptureState, keysHeld: readonly string[]): CaptureStep {
  const held = distinctKeys(keysHeld);
  if (state.captured && held.length < state.lastCount) {
    return { state: { ...state, lastCount: held.length }, commit: null, end: true };
  }
  if (held.length === 0) return { state: { ...state, lastCount: 0 }, commit: null, end: false };
  if (held.length === 1 && held[0].toLowerCase() === "escape") return { state, commit: null, end: true };
  const current = keySet(state.combo);
  const grows = held.length > state.combo.length || held.some((key) => !current.has(key.toLowerCase()));
  return {
    state: { captured: true, lastCount: held.length, combo: grows ? held : state.combo },
    commit: grows ? held : null,
    end: false,
  };
}

export type FieldDisplay = { kind: "recording" } | { kind: "unset" } | { kind: "combo"; label: string };

export function fieldDisplay(capture: CaptureState | null, value: Combo, platform: Platform): FieldDisplay {
  if (capture !== null && !capture.captured) return { kind: "recording" };
  if (value.length === 0) return { kind: "unset" };
  return { kind: "combo", label: formatCombo(value, platform) };
}
