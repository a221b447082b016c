// The texts the data layer shows: failure notices of the writers and of the
// initial load. Each carries its English text for catalogues that lack it.
import { formatMessage, type MessageDescriptor } from "../i18n";

const message = (id: string, defaultMessage: string): MessageDescriptor => ({ id, defaultMessage });

export const MESSAGES = {
  savePreferences: message("failed_to_save_ai_preferences_please_try_again", "Failed to save AI preferences. Please try again."),
  loadHotkeys: message("failed_to_load_hotkeys_please_try_again", "Failed to load hotkeys. Please try again."),
  loadApiKeys: message("failed_to_load_api_keys_please_try_again", "Failed to load API keys. Please try again."),
  migrateMicrophone: message("failed_to_migrate_microphone_preference", "Failed to migrate microphone preference."),
  markMicrophoneMigrated: message("failed_to_mark_microphone_as_migrated", "Failed to mark microphone as migrated."),
  saveMicrophone: message(
    "failed_to_save_microphone_preference_please_try_again",
    "Failed to save microphone preference. Please try again.",
  ),
  savePreferredLanguage: message(
    "failed_to_save_preferred_language_please_try_again",
    "Failed to save preferred language. Please try again.",
  ),
  saveInteractionChime: message(
    "failed_to_save_interaction_chime_preference_please_try_again",
    "Failed to save interaction chime preference. Please try again.",
  ),
  saveUsername: message("failed_to_save_username_please_try_again", "Failed to save username. Please try again."),
  saveTranslationLanguage: message(
    "failed_to_save_translation_language_please_try_again",
    "Failed to save translation language. Please try again.",
  ),
  saveTranslationSetting: message(
    "failed_to_save_translation_setting_please_try_again",
    "Failed to save translation setting. Please try again.",
  ),
  saveRemoteOutput: message(
    "failed_to_save_multi_device_sender_preference_please_try_aga",
    "Failed to save multi-device sender preference. Please try again.",
  ),
  saveRemoteTarget: message(
    "failed_to_save_paired_receiver_selection_please_try_again",
    "Failed to save paired receiver selection. Please try again.",
  ),
} as const;

export function text(descriptor: MessageDescriptor): string {
  return formatMessage(descriptor);
}
