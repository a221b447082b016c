// The main window's start-up: the logging bridge, the platform capabilities,
// the window events it reacts to, the overlay mirror, the timers, and the
// steps of the start-up gate. Features that must start with the main window
// export start<Feature>(store): () => void and get one line in the feature
// list below.
import { attachConsole, emitTo, invoke, listen, logger, type UnlistenFn } from "../bridge";
import { errorText } from "../core/snackbar";
import { InitGate } from "../core/init-gate";
import { startPeriodicTask } from "../core/periodic";
import { readItem, removeItem } from "../core/storage";
import { userSyncFor } from "../state/user-sync";
import { loadInitialData } from "../state/initial-load";
import { OverlaySync } from "../features/overlay-sync/sync";
import { toastOutbox } from "../features/toast/toast";
import { applyOverlayPhase, type AppStore } from "../state/store";
import { startEnterpriseWatch } from "./enterprise";
import { surfaceMainWindow, takeSurfaceOnLaunch } from "../core/surface";
import { startLlmKeys } from "../features/llm-keys/start";
import { startTranscription } from "../features/transcription";
import { setPillActions, startPillBridge } from "../features/pill/main-bridge";
import { dictationPillActions, startDictation } from "../features/dictation/start";
import { setAppTargetLookup, setLanguageModelSteps } from "../features/dictation/seams";
import { dictationAppTarget } from "../features/app-targets/register";
import { languageModelStepsFor } from "../features/postprocess/steps";
import { startAgentApi } from "../features/agent-api/start";
import { startSettings } from "../features/settings/autostart";
import { startConnectionWarmup } from "../features/llm/warmup";
import { startAgent } from "../features/agent/start";
import { startUpdater } from "../features/updater";
import { startDatabaseRestoreNotice } from "../features/database-notice/start";
import { startHotkeyActions } from "../features/hotkeys/action-edges";
import { startHeldKeys } from "../features/hotkeys/held-keys";
import { startPortalShortcuts } from "../features/hotkeys/portal-shortcuts";

export const USER_REFRESH_MS = 15 * 60_000;

// The start-up data load (the data step of the gate). The one place to switch
// to the full load of every repository, loadInitialData(store) from
// ../data/initial-load, once it exists.

function installErrorLogging(): () => void {
  const onError = (event: ErrorEvent) =>
    logger.error(`Uncaught error: ${event.message || "unknown"} at ${event.filename}:${event.lineno}:${event.colno}`);
  const onRejection = (event: PromiseRejectionEvent) => logger.error(`Unhandled rejection: ${errorText(event.reason)}`);
  window.addEventListener("error", onError);
  window.addEventListener("unhandledrejection", onRejection);
  return () => {
    window.removeEventListener("error", onError);
    window.removeEventListener("unhandledrejection", onRejection);
  };
}

function loadCapabilities(store: AppStore): void {
  Promise.all([
    invoke<string>("get_hotkey_strategy"),
    invoke<boolean>("supports_app_detection"),
    invoke<boolean>("supports_paste_keybinds"),
  ])
    .then(([strategy, appDetection, pasteKeybinds]) =>
      store.setState((d) => {
        d.hotkeyStrategy = strategy;
        d.supportsAppDetection = appDetection;
        d.supportsPasteKeybinds = pasteKeybinds;
      }),
    )
    .catch((error) => logger.warning(`Failed to read platform capabilities: ${errorText(error)}`));
}

function listenToWindowEvents(store: AppStore, sync: OverlaySync): Promise<UnlistenFn>[] {
  const set = store.setState;
  const on = <T,>(event: string, handler: (payload: T) => void) =>
    listen<T>(event, ({ payload }) => handler(payload));
  return [
    on<{ phase: string }>("overlay_phase", (p) => set((d) => applyOverlayPhase(d, p.phase))),
    on<{ windowLabel: unknown }>("overlay_ready", (p) => {
      sync.overlayReady(p?.windowLabel);
      toastOutbox.overlayReady(p?.windowLabel);
    }),
    on<{ id: unknown }>("toast_ended", (p) => toastOutbox.ended(p?.id)),
    on<{ action: string }>("toast-action", (p) => {
      if (p?.action === "surface_window" || p?.action === "open_agent_settings") void surfaceMainWindow();
      if (p?.action === "open_agent_settings") set((d) => void (d.settings.agentModeDialogOpen = true));
    }),
  ];
}

export function startMainWindow(store: AppStore): () => void {
  let stopped = false;
  const stops: (() => void)[] = [installErrorLogging()];
  const subscriptions: Promise<UnlistenFn>[] = [attachConsole()];

  loadCapabilities(store);
  if (takeSurfaceOnLaunch(readItem, removeItem)) void surfaceMainWindow();

  const sync = new OverlaySync(store.getState, (label, payload) => emitTo(label, "overlay_sync", payload));
  sync.noteChange();
  stops.push(store.subscribe(() => sync.noteChange()));
  subscriptions.push(...listenToWindowEvents(store, sync));

  // Features started with the main window, one line each.
  stops.push(startLlmKeys(store));
  stops.push(startTranscription(store));
  stops.push(startPillBridge(store));
  stops.push(startDictation(store));
  stops.push(startHeldKeys(store));
  stops.push(startHotkeyActions(store));
  stops.push(startPortalShortcuts(store));
  stops.push(setPillActions(dictationPillActions()));
  stops.push(startAgentApi(store));
  stops.push(startSettings(store));
  stops.push(startConnectionWarmup(store));
  stops.push(startAgent(store));
  stops.push(startUpdater(store));
  stops.push(startDatabaseRestoreNotice(store));
  setLanguageModelSteps(languageModelStepsFor(store));
  setAppTargetLookup(() => dictationAppTarget(store));

  // There is no account: the sign-in state is signed out at once.
  const gate = new InitGate(store);
  logger.info("Auth state changed (uid=none)");
  gate.markDone("auth");

  const enterprise = startEnterpriseWatch(() => gate.markDone("config"));
  stops.push(enterprise.stop);

  const users = userSyncFor(store);
  loadInitialData(store)
    .catch((error) => logger.error(`Failed to load start-up data: ${errorText(error)}`))
    .finally(() => {
      if (stopped) return;
      gate.markDone("data");
      stops.push(
        startPeriodicTask(() => users.refresh(), USER_REFRESH_MS, {
          immediate: false,
          onError: (error) => logger.warning(`Failed to refresh user: ${errorText(error)}`),
        }),
      );
    });

  return () => {
    stopped = true;
    stops.forEach((stop) => stop());
    subscriptions.forEach((s) => void s.then((unlisten) => unlisten(), () => undefined));
  };
}
