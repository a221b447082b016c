// The sections of the settings page ("/settings/<path>"), in the order the
// section list shows them. Each feature with settings adds its one entry.
import type { JSX } from "react";
import { LlmKeySettings } from "../../features/llm-keys/KeySettings";

export const SETTINGS_SECTIONS: { path: string; labelId: string; label: string; element: JSX.Element }[] = [
  { path: "post-processing", labelId: "ai_post_processing", label: "AI post-processing", element: <LlmKeySettings /> },
];
