// The main window's start-up load: the user and preferences first (the
// default local user is created in an empty database), then, side by side,
// hotkeys, API keys, the dictionary, writing styles, application targets,
// the features' own lists, the paired devices with the receiver, and the
// one-time microphone migration. A failing step is logged (and shown where
// the user can act on it) without stopping the others.
import { logger } from "../bridge";
import { errorText, showSnackbar } from "../core/snackbar";
import type { AppStore } from "./store";
import { LOCAL_USER_ID, newestFirst } from "../data/convert";
import { memberRepository } from "../data/account-repo";
import { apiKeyRepository } from "../data/api-key-repo";
import { appTargetRepository, type AppTarget } from "../data/app-target-repo";
import { fileStoreRepository } from "../data/file-store-repo";
import { hotkeyRepository } from "../data/hotkey-repo";
import { MESSAGES, text } from "../data/messages";
import { pairedDeviceRepository } from "../data/paired-device-repo";
import { remoteReceiverRepository } from "../data/remote-receiver-repo";
import { termRepository } from "../data/term-repo";
import { toneRepository } from "../data/tone-repo";
import { refreshUserAndPreferences, updatePreferences, updateUser } from "./user-sync";
import { saveRemoteTargetDevice } from "./writers";
import { exposeDataForAutomation } from "./automation";

export const USER_REFRESH_PERIOD_MS = 15 * 60 * 1000;

// What other features add to the load: handing the loaded hotkeys to the
// keyboard listener, and the agent's tool list.
export interface InitialLoadHooks {
  syncHotkeyCombos?: (store: AppStore) => Promise<void> | void;
  loadAgentTools?: (store: AppStore) => Promise<void> | void;
}

let registeredHooks: InitialLoadHooks = {};

export function registerInitialLoadHooks(hooks: InitialLoadHooks): void {
  registeredHooks = { ...registeredHooks, ...hooks };
}

const byId = <T extends { id: string }>(items: T[]): Record<string, T> =>
  Object.fromEntries(items.map((item) => [item.id, item]));

export async function loadHotkeys(store: AppStore, hooks: InitialLoadHooks = registeredHooks): Promise<void> {
  store.setState((draft) => void (draft.settings.hotkeysStatus = "loading"));
  try {
    const hotkeys = await hotkeyRepository.listHotkeys();
    store.setState((draft) => {
      draft.hotkeyById = byId(hotkeys);
      draft.settings.hotkeyIds = hotkeys.map((hotkey) => hotkey.id);
      draft.settings.hotkeysStatus = "success";
    });
  } catch (error) {
    logger.error(`Failed to load hotkeys: ${errorText(error)}`);
    store.setState((draft) => void (draft.settings.hotkeysStatus = "error"));
    showSnackbar(store, text(MESSAGES.loadHotkeys), { mode: "error" });
    return;
  }
  await hooks.syncHotkeyCombos?.(store);
}

// Skipped while a load runs or after one succeeded: the keys change only
// through the writers, which update the store themselves.
export async function loadApiKeys(store: AppStore): Promise<void> {
  const status = store.getState().settings.apiKeysStatus;
  if (status === "loading" || status === "success") return;
  store.setState((draft) => void (draft.settings.apiKeysStatus = "loading"));
  try {
    const keys = await apiKeyRepository.listApiKeys();
    store.setState((draft) => {
      draft.apiKeyById = byId(keys);
      draft.settings.apiKeys = newestFirst(keys).map((key) => key.id);
      draft.settings.apiKeysStatus = "success";
    });
  } catch (error) {
    logger.error(`Failed to load API keys: ${errorText(error)}`);
    store.setState((draft) => void (draft.settings.apiKeysStatus = "error"));
    showSnackbar(store, text(MESSAGES.loadApiKeys), { mode: "error" });
  }
}

export async function loadDictionary(store: AppStore): Promise<void> {
  store.setState((draft) => void (draft.dictionary.status = "loading"));
  try {
    const terms = await termRepository.listTerms();
    store.setState((draft) => {
      draft.termById = byId(terms);
      draft.dictionary.termIds = newestFirst(terms).map((term) => term.id);
      draft.dictionary.status = "success";
    });
  } catch (error) {
    logger.error(`Failed to load dictionary: ${errorText(error)}`);
    store.setState((draft) => void (draft.dictionary.status = "error"));
  }
}

export async function loadTones(store: AppStore): Promise<void> {
  const tones = await toneRepository.listTones();
  store.setState((draft) => void (draft.toneById = byId(tones)));
}

// Targets whose icon file is gone are saved without it, so the views show
// the fallback instead of a broken image. A failed check keeps the list.
export async function clearMissingAppIcons(targets: AppTarget[]): Promise<AppTarget[]> {
  const withIcon = targets.filter((target) => target.iconPath);
  let exists: boolean[];
  try {
    exists = await fileStoreRepository.existsMany(withIcon.map((target) => target.iconPath!));
  } catch (error) {
    logger.warning(`Failed to check app icon files: ${errorText(error)}`);
    return targets;
  }
  const missing = new Set(withIcon.filter((_, index) => !exists[index]).map((target) => target.id));
  if (missing.size === 0) return targets;
  logger.info(`Clearing ${missing.size} app icon(s) missing from disk`);
  return Promise.all(
    targets.map(async (target) => {
      if (!missing.has(target.id)) return target;
      const cleared = { ...target, iconPath: null };
      try {
        return await appTargetRepository.upsertAppTarget(cleared);
      } catch (error) {
        logger.warning(`Failed to clear missing app icon: ${errorText(error)}`);
        return cleared;
      }
    }),
  );
}

export async function loadAppTargets(store: AppStore): Promise<void> {
  const targets = await clearMissingAppIcons(await appTargetRepository.listAppTargets());
  store.setState((draft) => void (draft.appTargetById = byId(targets)));
}

// Copies the user's old microphone choice into the preferences once. The
// user is marked as migrated only after the copy is stored, so a failed copy
// is tried again at the next start instead of being lost.
export async function migratePreferredMicrophone(store: AppStore): Promise<void> {
  const user = store.getState().userById[LOCAL_USER_ID];
  if (!user || user.hasMigratedPreferredMicrophone) return;
  const microphone = user.preferredMicrophone?.trim();
  if (microphone) {
    await updatePreferences(store, (prefs) => void (prefs.preferredMicrophone = microphone), text(MESSAGES.migrateMicrophone));
  }
  await updateUser(store, (next) => void (next.hasMigratedPreferredMicrophone = true), text(MESSAGES.markMicrophoneMigrated));
}

// The paired devices and the receiver: a remote target that is no longer
// paired is cleared (which switches remote output off), and a receiver set
// to start by itself is started on its saved port.
export async function loadRemoteDevices(store: AppStore): Promise<void> {
  const [devices, status] = await Promise.allSettled([
    pairedDeviceRepository.listPairedRemoteDevices(),
    remoteReceiverRepository.getRemoteReceiverStatus(),
  ]);
  if (devices.status === "fulfilled") {
    store.setState((draft) => void (draft.pairedRemoteDeviceById = byId(devices.value)));
  } else {
    logger.warning(`Failed to load paired devices: ${errorText(devices.reason)}`);
  }
  if (status.status === "fulfilled") {
    store.setState((draft) => void (draft.remoteReceiverStatus = status.value));
  } else {
    logger.warning(`Failed to read remote receiver status: ${errorText(status.reason)}`);
  }

  const prefs = store.getState().userPrefs;
  if (!prefs) return;
  const target = prefs.remoteTargetDeviceId;
  if (target && devices.status === "fulfilled" && !devices.value.some((device) => device.id === target)) {
    logger.info(`Clearing remote target ${target}: the device is no longer paired`);
    await saveRemoteTargetDevice(store, null).catch(() => undefined);
  }
  if (prefs.remoteReceiverAutoStart && status.status === "fulfilled" && !status.value.enabled) {
    try {
      const started = await remoteReceiverRepository.startRemoteReceiver(prefs.remoteReceiverPort);
      store.setState((draft) => void (draft.remoteReceiverStatus = started));
    } catch (error) {
      logger.warning(`Failed to start remote receiver: ${errorText(error)}`);
    }
  }
}

// One named step of the parallel phase; its failure is logged here.
async function step(name: string, run: () => Promise<void> | void): Promise<void> {
  try {
    await run();
  } catch (error) {
    logger.warning(`Initial load step ${name} failed: ${errorText(error)}`);
  }
}

export async function loadInitialData(store: AppStore, hooks: InitialLoadHooks = registeredHooks): Promise<void> {
  exposeDataForAutomation(store);
  logger.info("Loading user data (userId=none)");
  await Promise.all([
    memberRepository.getMyMember(),
    refreshUserAndPreferences(store).catch((error: unknown) =>
      logger.error(`Failed to refresh user: ${errorText(error)}`),
    ),
  ]);

  logger.verbose("Loading hotkeys, API keys, dictionary, tones, app targets");
  await Promise.all([
    step("hotkeys", () => loadHotkeys(store, hooks)),
    step("API keys", () => loadApiKeys(store)),
    step("dictionary", () => loadDictionary(store)),
    step("tones", () => loadTones(store)),
    step("app targets", () => loadAppTargets(store)),
    step("agent tools", () => hooks.loadAgentTools?.(store)),
    step("remote devices", () => loadRemoteDevices(store)),
    step("microphone migration", () => migratePreferredMicrophone(store)),
  ]);
  logger.info("Initial data load complete");
}

// Refreshes the user and preferences every 15 minutes (the start-up load
// did the first run); a tick is skipped while the previous one still runs.
// Returns the stop function.
export function startUserRefresh(store: AppStore, periodMs = USER_REFRESH_PERIOD_MS): () => void {
  let running = false;
  const timer = setInterval(() => {
    if (running) return;
    running = true;
    refreshUserAndPreferences(store)
      .catch((error: unknown) => logger.error(`Failed to refresh user: ${errorText(error)}`))
      .finally(() => (running = false));
  }, periodMs);
  return () => clearInterval(timer);
}
