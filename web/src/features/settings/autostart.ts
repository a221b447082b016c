// "Start on system startup": the autostart plugin writes or removes the
// desktop's autostart entry. The store shows the wanted state at once and
// goes back to the previous one when the plugin fails. Without a native side
// (the page opened on its own) the flag is only kept in the store.
import { autostart } from "../../bridge";
import { transport } from "../../bridge/transport";
import { showSnackbar } from "../../core/snackbar";
import { formatMessage } from "../../i18n";
import type { AppStore } from "../../state/store";

const UPDATE_FAILED = {
  id: "unable_to_update_auto_start_preference_please_try_again",
  defaultMessage: "Unable to update auto start preference. Please try again.",
};

function hasNativeSide(): boolean {
  try {
    transport();
    return true;
  } catch {
    return false;
  }
}

export async function setAutoLaunch(store: AppStore, enabled: boolean): Promise<void> {
  const { autoLaunchEnabled: previous, autoLaunchStatus } = store.getState().settings;
  if (autoLaunchStatus === "loading") return;
  if (!hasNativeSide()) {
    store.setState((d) => {
      d.settings.autoLaunchEnabled = enabled;
      d.settings.autoLaunchStatus = "success";
    });
    return;
  }
  store.setState((d) => {
    d.settings.autoLaunchEnabled = enabled;
    d.settings.autoLaunchStatus = "loading";
  });
  try {
    await (enabled ? autostart.enable() : autostart.disable());
    store.setState((d) => void (d.settings.autoLaunchStatus = "success"));
  } catch (error) {
    console.error("Failed to update auto-start preference", error);
    store.setState((d) => {
      d.settings.autoLaunchEnabled = previous;
      d.settings.autoLaunchStatus = "error";
    });
    showSnackbar(store, formatMessage(UPDATE_FAILED), { mode: "error" });
  }
}

// Reads whether the autostart entry is in place.
export async function readAutoLaunch(store: AppStore): Promise<void> {
  store.setState((d) => void (d.settings.autoLaunchStatus = "loading"));
  try {
    const enabled = await autostart.isEnabled();
    store.setState((d) => {
      d.settings.autoLaunchEnabled = enabled === true;
      d.settings.autoLaunchStatus = "success";
    });
  } catch (error) {
    console.error("Failed to determine auto-start status", error);
    store.setState((d) => void (d.settings.autoLaunchStatus = "error"));
  }
}

// Started with the main window: the autostart state is read once.
export function startSettings(store: AppStore): () => void {
  void readAutoLaunch(store);
  return () => undefined;
}
