// The settings sections, one entry per feature that has settings screens.
import type { JSX } from "react";
import { TranscriptionSettingsSection } from "../../features/transcription/TranscriptionSettingsSection";

export const SETTINGS_SECTIONS: { path: string; labelId: string; label: string; element: JSX.Element }[] = [
  { path: "transcription", labelId: "speech_to_text", label: "Speech to text", element: <TranscriptionSettingsSection /> },
];
