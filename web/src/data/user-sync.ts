// Writes of the local user and the refresh that reads it back. Saves run one
// after another in the order they were made, so the database ends with the
// newest record; a refresh whose reads overlapped a save drops the user it
// read, because that copy may predate the save.
import { logger } from "../bridge";
import { showSnackbar, errorText } from "../core/snackbar";
import type { AppStore } from "../state/store";
import {
  LOCAL_USER_ID,
  defaultLocalUser,
  preferencesRepository,
  userRepository,
  type User,
} from "./user";

export class UserSync {
  private queue: Promise<void> = Promise.resolve();
  private pending = 0;
  private savesStarted = 0;

  constructor(private readonly store: AppStore) {}

  currentUser(): User | undefined {
    return this.store.getState().userById[LOCAL_USER_ID];
  }

  // Applies `change` to a copy of the current user (the default local user
  // when there is none), shows it at once and saves it. A failed save puts
  // the previous user back unless a newer change replaced it meanwhile.
  updateUser(change: (user: User) => void, failureText: string): Promise<void> {
    let previous = this.currentUser();
    if (!previous) {
      logger.info("updateUser: no user in state, creating default local user");
      previous = defaultLocalUser();
    }
    const next = structuredClone(previous);
    change(next);
    this.putUser(next);
    return this.save(next).catch((error: unknown) => {
      logger.error(`Failed to update user: ${errorText(error)}`);
      if (this.currentUser() === next) {
        this.putUser(previous);
      }
      showSnackbar(this.store, failureText, { mode: "error" });
    });
  }

  async refresh(): Promise<void> {
    await this.idle();
    logger.verbose("Refreshing current user and preferences");
    const startedAt = this.savesStarted;
    const [user, prefs] = await Promise.allSettled([
      userRepository.getMyUser(),
      preferencesRepository.getUserPreferences(),
    ]);
    if (user.status === "rejected") logger.warning(`Failed to refresh user: ${errorText(user.reason)}`);
    if (prefs.status === "rejected") logger.warning(`Failed to refresh user preferences: ${errorText(prefs.reason)}`);

    if (this.savesStarted !== startedAt) {
      logger.verbose("User refresh overlapped a save; keeping the saved user");
    } else if (user.status === "fulfilled" && user.value) {
      this.putUser(user.value);
    } else {
      const created = defaultLocalUser();
      this.putUser(created);
      await this.save(created).catch((error: unknown) =>
        logger.warning(`Failed to persist default local user: ${errorText(error)}`),
      );
    }
    if (prefs.status === "fulfilled") {
      this.store.setState((draft) => {
        draft.userPrefs = prefs.value;
      });
    }
    const hasUser = user.status === "fulfilled" && user.value !== null;
    const hasPrefs = prefs.status === "fulfilled" ? String(prefs.value !== null) : "unavailable";
    logger.verbose(`User refreshed (hasUser=${hasUser}, hasPrefs=${hasPrefs})`);
  }

  // Resolves once no save is queued or running.
  async idle(): Promise<void> {
    while (this.pending > 0) await this.queue;
  }

  private putUser(user: User): void {
    this.store.setState((draft) => {
      draft.userById[user.id] = user;
    });
  }

  private save(user: User): Promise<void> {
    this.savesStarted += 1;
    this.pending += 1;
    const run = this.queue.then(async () => {
      logger.verbose(`Saving user (id=${user.id})`);
      await userRepository.setMyUser(user);
      logger.verbose("User saved successfully");
    });
    this.queue = run.catch(() => undefined).finally(() => {
      this.pending -= 1;
    });
    return run;
  }
}
