// The entries of the main window's navigation column, in order; the footer
// entries stand below the divider.
import type { AppState, AppStore } from "../state/store";
import { updateFlowFor } from "../features/updater";
import { updateOnOffer } from "../features/updater/logic";
import { SETTINGS_PATH } from "./shortcuts";

export interface NavigationEntry {
  path: string;
  labelId: string;
  label: string;
  // Entries below the divider.
  footer?: boolean;
  // Listed only while this holds (the page stays routed).
  shownWhen?: (state: AppState) => boolean;
  // An entry that acts instead of navigating (its path is only its key).
  onSelect?: (store: AppStore) => void;
}

export const NAVIGATION: NavigationEntry[] = [
  { path: "/dashboard", labelId: "home", label: "Home" },
  { path: "/dashboard/transcriptions", labelId: "history", label: "History" },
  { path: "/dashboard/transcription", labelId: "transcription", label: "Transcription" },
  { path: "/dashboard/translation", labelId: "translation", label: "Translation" },
  { path: "/dashboard/tone", labelId: "tone", label: "Tone" },
  { path: "/dashboard/vocabulary", labelId: "vocabulary", label: "Vocabulary" },
  { path: "/dashboard/chats", labelId: "chats", label: "Chats", shownWhen: (s) => s.local.assistantModeEnabled },
  {
    path: "#update-ready",
    labelId: "update_ready",
    label: "Update ready",
    footer: true,
    shownWhen: (s) => updateOnOffer(s.updater),
    onSelect: (store) => void updateFlowFor(store).openFromNavigation(),
  },
  { path: SETTINGS_PATH, labelId: "settings", label: "Settings", footer: true },
];

export function isSelected(entry: NavigationEntry, pathname: string): boolean {
  return entry.path === pathname;
}
