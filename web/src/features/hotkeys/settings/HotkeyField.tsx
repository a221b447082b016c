// The hotkey field: a 200 by 40 px button that shows a combo and, while it
// has the focus, records a new one from the keys the keyboard listener
// reports. Capturing sets the store's `isRecordingHotkey`, which suspends
// hotkey matching so pressing the current dictation combo starts nothing.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { Button } from "@mui/material";
import { formatMessage } from "../../../i18n";
import { useAppStoreApi } from "../../../state/context";
import type { AppStore } from "../../../state/store";
import { currentPlatform } from "../../../core/platform";
import { heldKeysOf } from "../held-keys";
import { hotkeyPlatform, type Combo, type Platform } from "../keys";
import { captureStep, fieldDisplay, startCapture, type CaptureState } from "./capture";

export function useHotkeyPlatform(): Platform {
  return useMemo(() => hotkeyPlatform(currentPlatform()), []);
}

function setRecording(store: AppStore, on: boolean): void {
  if (store.getState().isRecordingHotkey === on) return;
  store.setState((draft) => void (draft.isRecordingHotkey = on));
}

export interface HotkeyFieldProps {
  value: Combo;
  onChange(keys: Combo): void;
  // Names the field for automation ("dictate" for the first dictation field).
  name?: string;
  // Starts recording as soon as the field appears.
  autoFocus?: boolean;
}

export function HotkeyField({ value, onChange, name, autoFocus = false }: HotkeyFieldProps) {
  const store = useAppStoreApi();
  const platform = useHotkeyPlatform();
  const [capture, setCapture] = useState<CaptureState | null>(null);
  const captureRef = useRef<CaptureState | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const onChangeRef = useRef(onChange);
  onChangeRef.current = onChange;
  const valueRef = useRef(value);
  valueRef.current = value;
  const capturing = capture !== null;

  const begin = () => {
    if (captureRef.current) return;
    const state = startCapture(valueRef.current);
    captureRef.current = state;
    setCapture(state);
    setRecording(store, true);
  };
  const finish = () => {
    if (!captureRef.current) return;
    captureRef.current = null;
    setCapture(null);
    setRecording(store, false);
  };

  useEffect(() => {
    if (!capturing) return;
    return heldKeysOf(store).subscribe((held) => {
      const current = captureRef.current;
      if (!current) return;
      const step = captureStep(current, held);
      captureRef.current = step.state;
      setCapture(step.state);
      if (step.commit) onChangeRef.current(step.commit);
      if (!step.end) return;
      finish();
      buttonRef.current?.blur();
    });
    // finish only touches refs and the store, which are stable.
  }, [capturing, store]);

  useEffect(() => {
    if (autoFocus) buttonRef.current?.focus();
  }, [autoFocus]);

  // A field that goes away while it records must not leave matching off.
  useEffect(
    () => () => {
      if (captureRef.current) setRecording(store, false);
    },
    [store],
  );

  // The keys also reach the page: while recording they must neither move
  // the focus nor close the dialog.
  const swallowKeys = (event: KeyboardEvent) => {
    if (!captureRef.current) return;
    event.preventDefault();
    event.stopPropagation();
  };

  const display = fieldDisplay(capture, value, platform);
  const text =
    display.kind === "recording"
      ? formatMessage({ id: "recording_keys", defaultMessage: "Recording keys..." })
      : display.kind === "unset"
        ? formatMessage({ id: "set_hotkey", defaultMessage: "Set hotkey" })
        : display.label;
  return (
    <Button
      ref={buttonRef}
      variant="outlined"
      color={capturing ? "primary" : "inherit"}
      aria-pressed={capturing}
      data-hotkey-field={name ?? ""}
      onFocus={begin}
      onClick={() => {
        buttonRef.current?.focus();
        begin();
      }}
      onBlur={finish}
      onKeyDown={swallowKeys}
      onKeyUp={swallowKeys}
      sx={{ width: 200, height: 40, textTransform: "none", justifyContent: "center", whiteSpace: "nowrap", overflow: "hidden" }}
    >
      {text}
    </Button>
  );
}
