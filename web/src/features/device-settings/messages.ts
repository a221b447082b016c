// The texts of the device and behaviour dialogs that code (not markup)
// shows: notices, failure texts and option labels.
import { formatMessage, type MessageDescriptor, type MessageValues } from "../../i18n";

export const TEXTS = {
  preferenceSaved: { id: "preference_saved", defaultMessage: "Preference saved." },
  saveMicrophoneFailed: {
    id: "failed_to_save_microphone_preference_please_try_again",
    defaultMessage: "Failed to save microphone preference. Please try again.",
  },
  fetchMicrophonesFailed: {
    id: "unable_to_fetch_microphones_please_try_again",
    defaultMessage: "Unable to fetch microphones. Please try again.",
  },
  unavailableName: { id: "name_unavailable", defaultMessage: "{name} (unavailable)" },
  startTestFailed: {
    id: "unable_to_start_microphone_test_please_try_again",
    defaultMessage: "Unable to start microphone test. Please try again.",
  },
  stopTestFailed: {
    id: "unable_to_stop_microphone_test_please_try_again",
    defaultMessage: "Unable to stop microphone test. Please try again.",
  },
  noAudio: {
    id: "we_didn_t_detect_any_audio_try_speaking_while_the_test_is_ru",
    defaultMessage: "We didn't detect any audio. Try speaking while the test is running.",
  },
  playFailed: { id: "unable_to_play_the_recorded_preview", defaultMessage: "Unable to play the recorded preview." },
  saveChimeFailed: {
    id: "failed_to_save_interaction_chime_preference_please_try_again",
    defaultMessage: "Failed to save interaction chime preference. Please try again.",
  },
  saveDimFailed: {
    id: "failed_to_save_audio_dim_preference_please_try_again",
    defaultMessage: "Failed to save audio dim preference. Please try again.",
  },
  saveIncognitoFailed: {
    id: "failed_to_save_incognito_mode_preference_please_try_again",
    defaultMessage: "Failed to save incognito mode preference. Please try again.",
  },
  saveIncognitoStatsFailed: {
    id: "failed_to_save_incognito_mode_stats_preference_please_try_ag",
    defaultMessage: "Failed to save incognito mode stats preference. Please try again.",
  },
  saveUpdateDialogFailed: {
    id: "failed_to_save_update_dialog_preference_please_try_again",
    defaultMessage: "Failed to save update dialog preference. Please try again.",
  },
  savePillVisibilityFailed: {
    id: "failed_to_save_dictation_pill_visibility_preference_please_t",
    defaultMessage: "Failed to save dictation pill visibility preference. Please try again.",
  },
  saveStylingModeFailed: {
    id: "failed_to_save_styling_mode_preference_please_try_again",
    defaultMessage: "Failed to save styling mode preference. Please try again.",
  },
  persistent: { id: "persistent", defaultMessage: "Persistent" },
  whileActive: { id: "while_active", defaultMessage: "While active" },
  hidden: { id: "hidden", defaultMessage: "Hidden" },
  basedOnApp: { id: "based_on_app", defaultMessage: "Based on app" },
  manual: { id: "manual", defaultMessage: "Manual" },
  defaultPaste: { id: "default_ctrl_v", defaultMessage: "Default (Ctrl+V)" },
  terminalPaste: { id: "terminal_ctrl_shift_v", defaultMessage: "Terminal (Ctrl+Shift+V)" },
  microphone: { id: "microphone", defaultMessage: "Microphone" },
  dimLevel: { id: "dictation_audio_dim_level", defaultMessage: "Dictation audio dim level" },
  pillVisibility: { id: "dictation_pill_visibility", defaultMessage: "Dictation pill visibility" },
  toneMode: { id: "tone_mode", defaultMessage: "Tone mode" },
  pasteKeybind: { id: "paste_keybind", defaultMessage: "Paste keybind" },
} satisfies Record<string, MessageDescriptor>;

export function say(key: keyof typeof TEXTS, values?: MessageValues): string {
  return formatMessage(TEXTS[key], values);
}
