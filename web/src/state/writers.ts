// Single-purpose writers of the user and the preferences, each with its own
// failure text. They go through the serial update paths of user-sync.ts, so
// a failure is logged, shown and the store keeps its previous value.
import type { AppStore } from "./store";
import { MESSAGES, text } from "../data/messages";
import { updatePreferences, updateUser } from "./user-sync";
import type { User, UserPreferences } from "../data/user";

// An empty or blank name stands for "none".
const trimmedOrNull = (value: string | null | undefined): string | null => {
  const trimmed = (value ?? "").trim();
  return trimmed ? trimmed : null;
};

export function savePreferredMicrophone(store: AppStore, name: string | null): Promise<UserPreferences> {
  return updatePreferences(
    store,
    (prefs) => void (prefs.preferredMicrophone = trimmedOrNull(name)),
    text(MESSAGES.saveMicrophone),
  );
}

export function savePreferredLanguage(store: AppStore, language: string | null): Promise<User> {
  return updateUser(store, (user) => void (user.preferredLanguage = language), text(MESSAGES.savePreferredLanguage));
}

export function saveInteractionChime(store: AppStore, enabled: boolean): Promise<User> {
  return updateUser(store, (user) => void (user.playInteractionChime = enabled), text(MESSAGES.saveInteractionChime));
}

export function saveUserName(store: AppStore, name: string): Promise<User> {
  return updateUser(store, (user) => void (user.name = name.trim()), text(MESSAGES.saveUsername));
}

// "off" or nothing means no translation target.
export function saveTranslationTarget(store: AppStore, language: string | null): Promise<UserPreferences> {
  const target = trimmedOrNull(language);
  return updatePreferences(
    store,
    (prefs) => void (prefs.translationTargetLanguage = target === "off" ? null : target),
    text(MESSAGES.saveTranslationLanguage),
  );
}

// Switching translation on without a target translates into English.
export function saveTranslationEnabled(store: AppStore, enabled: boolean): Promise<UserPreferences> {
  return updatePreferences(
    store,
    (prefs) => {
      prefs.translationEnabled = enabled;
      if (enabled && !prefs.translationTargetLanguage) prefs.translationTargetLanguage = "en";
    },
    text(MESSAGES.saveTranslationSetting),
  );
}

export function saveRemoteOutputEnabled(store: AppStore, enabled: boolean): Promise<UserPreferences> {
  return updatePreferences(store, (prefs) => void (prefs.remoteOutputEnabled = enabled), text(MESSAGES.saveRemoteOutput));
}

// Choosing a receiver also switches remote output on; clearing it, off.
export function saveRemoteTargetDevice(store: AppStore, deviceId: string | null): Promise<UserPreferences> {
  return updatePreferences(
    store,
    (prefs) => {
      prefs.remoteTargetDeviceId = deviceId || null;
      prefs.remoteOutputEnabled = Boolean(deviceId);
    },
    text(MESSAGES.saveRemoteTarget),
  );
}

export function saveRemoteReceiverPort(store: AppStore, port: number | null): Promise<UserPreferences> {
  return updatePreferences(store, (prefs) => void (prefs.remoteReceiverPort = port === null ? null : Math.trunc(port)));
}

// The settings show the new mode at once; a failed save puts it back.
export function saveTranscriptionMode(store: AppStore, mode: string): Promise<UserPreferences> {
  store.setState((draft) => void (draft.settings.aiTranscription.mode = mode));
  return updatePreferences(store, (prefs) => void (prefs.transcriptionMode = mode));
}
