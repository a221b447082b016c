// The sections of the settings page ("/settings/<path>"), in the order the
// section list shows them. Each feature with settings adds its one entry.
import type { JSX } from "react";
import { LlmKeySettings } from "../../features/llm-keys/KeySettings";
import { TranscriptionSettingsSection } from "../../features/transcription/TranscriptionSettingsSection";

export const SETTINGS_SECTIONS: { path: string; labelId: string; label: string; element: JSX.Element }[] = [
  { path: "transcription", labelId: "speech_to_text", label: "Speech to text", element: <TranscriptionSettingsSection /> },
  { path: "post-processing", labelId: "ai_post_processing", label: "AI post-processing", element: <LlmKeySettings /> },
];
