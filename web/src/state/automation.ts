// Under WebDriver automation the end-to-end tests drive the data layer of
// the running page: the writers and every repository, next to the store the
// frame exposes. Outside automation nothing is exposed.
import type { AppStore } from "./store";
import { apiKeyRepository } from "../data/api-key-repo";
import { appTargetRepository } from "../data/app-target-repo";
import { chatMessageRepository } from "../data/chat-message-repo";
import { conversationRepository } from "../data/conversation-repo";
import { fileStoreRepository } from "../data/file-store-repo";
import { hotkeyRepository } from "../data/hotkey-repo";
import { pairedDeviceRepository } from "../data/paired-device-repo";
import { remoteReceiverRepository } from "../data/remote-receiver-repo";
import { termRepository } from "../data/term-repo";
import { toneRepository } from "../data/tone-repo";
import { transcriptionRepository } from "../data/transcription-repo";
import { preferencesRepository, userRepository, type User, type UserPreferences } from "../data/user";
import { updatePreferences, updateUser } from "./user-sync";

const repositories = {
  user: userRepository,
  preferences: preferencesRepository,
  terms: termRepository,
  hotkeys: hotkeyRepository,
  apiKeys: apiKeyRepository,
  tones: toneRepository,
  appTargets: appTargetRepository,
  conversations: conversationRepository,
  chatMessages: chatMessageRepository,
  transcriptions: transcriptionRepository,
  pairedDevices: pairedDeviceRepository,
  remoteReceiver: remoteReceiverRepository,
  fileStore: fileStoreRepository,
};

export interface AutomationData {
  updatePreferences(change: (prefs: UserPreferences) => void, failureText?: string): Promise<UserPreferences>;
  updateUser(change: (user: User) => void, failureText: string): Promise<User>;
  repositories: typeof repositories;
}

export function exposeDataForAutomation(store: AppStore): void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return;
  const data: AutomationData = {
    updatePreferences: (change, failureText) => updatePreferences(store, change, failureText),
    updateUser: (change, failureText) => updateUser(store, change, failureText),
    repositories,
  };
  (window as unknown as { __lorvoData?: AutomationData }).__lorvoData = data;
}
