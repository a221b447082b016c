// Writes of the local user and of the preferences, and the refresh that reads
// both back. Each kind of record has its own serial queue: saves run one after
// another in the order they were made, so the database ends with the newest
// record. A preferences change is applied to the record the previous save
// left, never to a copy read before it, so two quick changes both survive. A
// refresh waits for running saves, and drops a record it read when a save of
// that kind started meanwhile, because that copy may predate the save.
import { logger } from "../bridge";
import { showSnackbar, errorText } from "../core/snackbar";
import type { AppStore } from "./store";
import { applyPreferencesToSettings } from "./preferences-settings";
import { MESSAGES, text } from "../data/messages";
import {
  LOCAL_USER_ID,
  defaultLocalUser,
  defaultPreferences,
  preferencesRepository,
  userRepository,
  type User,
  type UserPreferences,
} from "../data/user";

// Runs tasks one at a time in call order; a failed task does not stop the
// ones behind it.
class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();
  private pending = 0;
  started = 0;

  run<T>(task: () => Promise<T>): Promise<T> {
    this.started += 1;
    this.pending += 1;
    const result = this.tail.then(task);
    this.tail = result.catch(() => undefined).finally(() => {
      this.pending -= 1;
    });
    return result;
  }

  // Resolves once no task is queued or running.
  async idle(): Promise<void> {
    while (this.pending > 0) await this.tail;
  }
}

export class UserSync {
  private readonly users = new SerialQueue();
  private readonly prefs = new SerialQueue();

  constructor(private readonly store: AppStore) {}

  currentUser(): User | undefined {
    return this.store.getState().userById[LOCAL_USER_ID];
  }

  // Applies `change` to a copy of the current user (the default local user
  // when there is none), shows it at once and saves it. A failed save puts
  // the previous user back unless a newer change replaced it meanwhile,
  // shows `failureText` and rejects.
  async updateUser(change: (user: User) => void, failureText: string): Promise<User> {
    let previous = this.currentUser();
    if (!previous) {
      logger.info("updateUser: no user in state, creating default local user");
      previous = defaultLocalUser();
    }
    const next = structuredClone(previous);
    change(next);
    this.putUser(next);
    try {
      return await this.saveUser(next);
    } catch (error) {
      logger.error(`Failed to update user: ${errorText(error)}`);
      if (this.currentUser() === next) this.putUser(previous);
      showSnackbar(this.store, failureText, { mode: "error" });
      throw error;
    }
  }

  // Applies `change` to the stored preferences (loaded when the store has
  // none, the defaults when there are none at all) and saves them. The store
  // takes the record only once the save succeeded; a failure puts the
  // settings back to the last saved record, shows `failureText` and rejects.
  updatePreferences(
    change: (prefs: UserPreferences) => void,
    failureText: string = text(MESSAGES.savePreferences),
  ): Promise<UserPreferences> {
    return this.prefs.run(async () => {
      try {
        const base = await this.preferencesToChange();
        const next = structuredClone(base ?? defaultPreferences());
        next.userId = LOCAL_USER_ID;
        change(next);
        logger.verbose(`Saving user preferences (userId=${next.userId})`);
        const saved = await preferencesRepository.setUserPreferences(next);
        this.putPreferences(saved);
        logger.verbose("User preferences saved successfully");
        return saved;
      } catch (error) {
        if (!(error instanceof PreferencesLoadError)) {
          logger.error(`Failed to update user preferences: ${errorText(error)}`);
        }
        this.store.setState((draft) => applyPreferencesToSettings(draft, draft.userPrefs));
        showSnackbar(this.store, failureText, { mode: "error" });
        throw error instanceof PreferencesLoadError ? error.cause : error;
      }
    });
  }

  async refresh(): Promise<void> {
    await this.idle();
    logger.verbose("Refreshing current user and preferences");
    const usersAt = this.users.started;
    const prefsAt = this.prefs.started;
    const [user, prefs] = await Promise.allSettled([
      userRepository.getMyUser(),
      preferencesRepository.getUserPreferences(),
    ]);
    if (user.status === "rejected") logger.warning(`Failed to refresh user: ${errorText(user.reason)}`);
    if (prefs.status === "rejected") logger.warning(`Failed to refresh user preferences: ${errorText(prefs.reason)}`);

    if (this.users.started !== usersAt) {
      logger.verbose("User refresh overlapped a save; keeping the saved user");
    } else if (user.status === "fulfilled" && user.value) {
      this.putUser(user.value);
    } else {
      const created = defaultLocalUser();
      this.putUser(created);
      await this.saveUser(created).catch((error: unknown) =>
        logger.warning(`Failed to persist default local user: ${errorText(error)}`),
      );
    }
    if (prefs.status === "fulfilled") {
      if (this.prefs.started !== prefsAt) {
        logger.verbose("Preferences refresh overlapped a save; keeping the saved preferences");
      } else {
        this.putPreferences(prefs.value);
      }
    }
    const hasUser = user.status === "fulfilled" && user.value !== null;
    const hasPrefs = prefs.status === "fulfilled" ? String(prefs.value !== null) : "unavailable";
    logger.verbose(`User refreshed (hasUser=${hasUser}, hasPrefs=${hasPrefs})`);
  }

  // Resolves once no user or preferences save is queued or running.
  async idle(): Promise<void> {
    await Promise.all([this.users.idle(), this.prefs.idle()]);
  }

  private async preferencesToChange(): Promise<UserPreferences | null> {
    const stored = this.store.getState().userPrefs;
    if (stored) return stored;
    try {
      return await preferencesRepository.getUserPreferences();
    } catch (error) {
      logger.error(`Failed to load existing preferences before update: ${errorText(error)}`);
      throw new PreferencesLoadError(error);
    }
  }

  private putUser(user: User): void {
    this.store.setState((draft) => {
      draft.userById[user.id] = user;
    });
  }

  private putPreferences(prefs: UserPreferences | null): void {
    this.store.setState((draft) => {
      draft.userPrefs = prefs;
      applyPreferencesToSettings(draft, prefs);
    });
  }

  private saveUser(user: User): Promise<User> {
    return this.users.run(async () => {
      logger.verbose(`Saving user (id=${user.id})`);
      const saved = await userRepository.setMyUser(user);
      logger.verbose("User saved successfully");
      return saved;
    });
  }
}

// The failed read before a preferences change; its own log line was written.
class PreferencesLoadError extends Error {
  constructor(readonly cause: unknown) {
    super(errorText(cause));
  }
}

// One sync per store, so every caller of a window shares its queues.
const syncs = new WeakMap<AppStore, UserSync>();

export function userSyncFor(store: AppStore): UserSync {
  let sync = syncs.get(store);
  if (!sync) {
    sync = new UserSync(store);
    syncs.set(store, sync);
  }
  return sync;
}

export function updateUser(store: AppStore, change: (user: User) => void, failureText: string): Promise<User> {
  return userSyncFor(store).updateUser(change, failureText);
}

export function updatePreferences(
  store: AppStore,
  change: (prefs: UserPreferences) => void,
  failureText?: string,
): Promise<UserPreferences> {
  return userSyncFor(store).updatePreferences(change, failureText);
}

export function refreshUserAndPreferences(store: AppStore): Promise<void> {
  return userSyncFor(store).refresh();
}
