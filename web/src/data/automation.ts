// Under WebDriver automation the end-to-end tests drive the data layer of
// the running page: the writers and the repositories, next to the store the
// frame exposes. Outside automation nothing is exposed.
import type { AppStore } from "../state/store";
import { apiKeyRepository } from "./api-key-repo";
import { termRepository } from "./term-repo";
import { updatePreferences, updateUser } from "./user-sync";
import type { User, UserPreferences } from "./user";

export interface AutomationData {
  updatePreferences(change: (prefs: UserPreferences) => void, failureText?: string): Promise<UserPreferences>;
  updateUser(change: (user: User) => void, failureText: string): Promise<User>;
  termRepository: typeof termRepository;
  apiKeyRepository: typeof apiKeyRepository;
}

export function exposeDataForAutomation(store: AppStore): void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return;
  const data: AutomationData = {
    updatePreferences: (change, failureText) => updatePreferences(store, change, failureText),
    updateUser: (change, failureText) => updateUser(store, change, failureText),
    termRepository,
    apiKeyRepository,
  };
  (window as unknown as { __lorvoData?: AutomationData }).__lorvoData = data;
}
