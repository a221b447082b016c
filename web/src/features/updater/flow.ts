// The update flow of the main window: checks (one at a time), the install
// with its progress, dismissal, the periodic check with the tray badge, and
// the tray's "Install Update". It keeps the handle of the last update found
// outside the store (a native resource, closed when replaced), the check in
// flight and the install in flight.
import { checkForUpdates, invoke, listen, processControl, type DownloadEvent, type UnlistenFn } from "../../bridge";
import { errorText, showSnackbar } from "../../core/snackbar";
import { startPeriodicTask } from "../../core/periodic";
import { formatMessage } from "../../i18n";
import { SURFACE_ON_LAUNCH_KEY, surfaceMainWindow } from "../../core/surface";
import type { AppStore, UpdaterState } from "../../state/store";
import {
  UPDATE_CHECK_INTERVAL_MS,
  applyDownloadEvent,
  applyFound,
  beginCheck,
  beginDownload,
  checkRefused,
  dismiss,
  failCheck,
  failInstall,
  menuIconVariant,
  resetToIdle,
  shouldOpenDialog,
} from "./logic";

export interface UpdateHandle {
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  close(): Promise<void>;
}

export interface UpdateFlowDeps {
  check(): Promise<UpdateHandle | null>;
  // Whether the folder of this copy's executable takes the new one.
  locationWritable(): Promise<boolean>;
  now(): number;
  // Leaves the flag that makes the restarted application surface its window.
  markSurfaceOnLaunch(): void;
}

export const defaultDeps: UpdateFlowDeps = {
  check: () => checkForUpdates(),
  locationWritable: () => invoke<boolean>("check_app_location_writable"),
  now: () => Date.now(),
  markSurfaceOnLaunch: () => window.localStorage.setItem(SURFACE_ON_LAUNCH_KEY, "1"),
};

async function closeQuietly(handle: UpdateHandle, failure: string): Promise<void> {
  try {
    await handle.close();
  } catch (error) {
    console.warn(failure, error);
  }
}

export class UpdateFlow {
  private handle: UpdateHandle | null = null;
  private checking: Promise<boolean> | null = null;
  private installing: Promise<boolean> | null = null;

  constructor(
    private readonly store: AppStore,
    private readonly deps: UpdateFlowDeps = defaultDeps,
  ) {}

  private get state(): UpdaterState {
    return this.store.getState().updater;
  }

  private update(change: (draft: UpdaterState) => void): void {
    this.store.setState((draft) => change(draft.updater));
  }

  get hasUpdate(): boolean {
    return this.handle !== null;
  }

  // Answers whether an update is ready.
  checkForUpdate(): Promise<boolean> {
    if (this.checking) return this.checking;
    if (checkRefused(this.state)) return Promise.resolve(false);
    this.checking = this.runCheck().finally(() => {
      this.checking = null;
    });
    return this.checking;
  }

  private async runCheck(): Promise<boolean> {
    this.update(beginCheck);
    let found: UpdateHandle | null;
    try {
      found = await this.deps.check();
    } catch (error) {
      console.error("Failed to check for updates", error);
      this.update((d) => failCheck(d, errorText(error)));
      return false;
    }
    if (!found) {
      const previous = this.handle;
      this.handle = null;
      if (previous) await closeQuietly(previous, "Failed to close update resource");
      this.update(resetToIdle);
      return false;
    }
    const previous = this.handle;
    this.handle = found;
    if (previous) await closeQuietly(previous, "Failed to close previous update resource");
    const writable = await this.locationWritable();
    const ignore = this.store.getState().userPrefs?.ignoreUpdateDialog === true;
    const open = shouldOpenDialog(this.state, ignore, this.deps.now());
    this.update((d) => {
      applyFound(d, found, open);
      d.requiresManualInstall = !writable;
    });
    return true;
  }

  // A probe that cannot answer lets the install try: its own error then
  // says what went wrong.
  private async locationWritable(): Promise<boolean> {
    try {
      return await this.deps.locationWritable();
    } catch (error) {
      console.warn("Failed to probe the application's folder", error);
      return true;
    }
  }

  dismiss(): void {
    const now = this.deps.now();
    this.update((d) => dismiss(d, now));
  }

  // The navigation entry "Update ready".
  openFromNavigation(): Promise<boolean> {
    if (this.handle) {
      this.update((d) => {
        d.dialogOpen = true;
        d.errorMessage = null;
      });
      return Promise.resolve(true);
    }
    return this.checkForUpdate();
  }

  // A copy that cannot replace its own executable downloads nothing: the
  // dialog says how to update it instead.
  installUpdate(): Promise<boolean> {
    if (this.installing) return this.installing;
    const handle = this.handle;
    if (!handle) return Promise.resolve(false);
    if (this.state.requiresManualInstall) {
      this.update((d) => void (d.dialogOpen = true));
      return Promise.resolve(false);
    }
    this.installing = this.runInstall(handle).finally(() => {
      this.installing = null;
    });
    return this.installing;
  }

  private async runInstall(handle: UpdateHandle): Promise<boolean> {
    this.update(beginDownload);
    try {
      await handle.downloadAndInstall((event) => this.update((d) => applyDownloadEvent(d, event)));
    } catch (error) {
      console.error("Failed to download or install update", error);
      this.update((d) => failInstall(d, errorText(error)));
      showSnackbar(
        this.store,
        formatMessage({
          id: "failed_to_install_update_please_try_again",
          defaultMessage: "Failed to install update. Please try again.",
        }),
        { mode: "error" },
      );
      return false;
    }
    this.update((d) => void (d.status = "installing"));
    await this.restartIntoUpdate(handle);
    return true;
  }

  private async restartIntoUpdate(handle: UpdateHandle): Promise<void> {
    try {
      this.deps.markSurfaceOnLaunch();
    } catch (error) {
      console.warn("Failed to mark surface window flag", error);
    }
    this.handle = null;
    await closeQuietly(handle, "Failed to close update resource");
    await processControl.relaunch();
  }

  // One periodic run: the first dismisses the dialog first, so a start never
  // opens it by itself; every run then sets the tray badge.
  async periodicRun(first: boolean): Promise<void> {
    if (first) this.dismiss();
    const ready = await this.checkForUpdate();
    try {
      await invoke("set_menu_icon", { variant: menuIconVariant(ready) });
    } catch (error) {
      console.warn("Failed to set the tray icon", error);
    }
  }
}

const flows = new WeakMap<AppStore, UpdateFlow>();

// The window's one flow; made on first use.
export function updateFlowFor(store: AppStore, deps?: UpdateFlowDeps): UpdateFlow {
  let flow = flows.get(store);
  if (!flow) {
    flow = new UpdateFlow(store, deps);
    flows.set(store, flow);
  }
  return flow;
}

// The main window's part: the check every hour from the start, and the
// tray's "Install Update", which brings the window forward first.
export function startUpdater(store: AppStore, deps?: UpdateFlowDeps): () => void {
  const flow = updateFlowFor(store, deps);
  let first = true;
  const stopTimer = startPeriodicTask(
    () => {
      const run = flow.periodicRun(first);
      first = false;
      return run;
    },
    UPDATE_CHECK_INTERVAL_MS,
    { onError: (error) => console.warn("Update check failed", error) },
  );
  let stopped = false;
  let unlisten: UnlistenFn | null = null;
  listen("tray-install-update", () => {
    void surfaceMainWindow().then(() => flow.installUpdate());
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    (error) => console.warn("Failed to listen for tray-install-update", error),
  );
  return () => {
    stopped = true;
    stopTimer();
    unlisten?.();
  };
}
