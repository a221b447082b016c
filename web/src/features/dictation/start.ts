// The dictation road's start-up in "main": the clean-up of what an earlier
// page left (dimmed volume, running recorder, pending history rows), the
// keyboard listener's control by the accessibility permission, the combos
// the listener swallows, the hotkey matching, the transcription routes, and
// the actions the pill's bridge hands its requests to.
import { listen, logger, invoke, type UnlistenFn } from "../../bridge";
import { currentPlatform } from "../../core/platform";
import { userSyncFor } from "../../state/user-sync";
import { loadTones, registerInitialLoadHooks } from "../../state/initial-load";
import { registerBuiltInTones } from "../../data/tone-repo";
import { builtInStyles } from "../styles/catalogue";
import type { AppStore } from "../../state/store";
import { combosToSync } from "../hotkeys/combos";
import { hotkeyPlatform, type Platform } from "../hotkeys/keys";
import type { PillActions } from "../pill/main-bridge";
import { HotkeyWiring } from "../hotkeys/wiring";
import { heldKeysOf } from "../hotkeys/held-keys";
import { StyleSwitchRule, cycleWritingStyle, flashPillTooltip } from "../hotkeys/styles-cycle";
import type { UserWriter } from "../styles/editing";
import { DictationController, cleanUpAfterEarlierPage } from "./controller";
import { completeStalePendingRows } from "./history";
import { handleRemoteFinalText, type RemoteFinalText } from "./remote";
import { setDictationLanguageResolver, setTranscriptionRoutes } from "./seams";
import { createTranscriptionSession, resolveTranscriptionPrefs, type TranscriptionPrefs } from "../transcription";
import { resolveDictationLanguage } from "../languages/resolve";
import { installLanguageSaveDeps } from "../languages/deps";

export interface DictationRuntime {
  controller: DictationController;
  hotkeys: HotkeyWiring;
  stop(): void;
}

// Swallowed combos follow the store: whenever the list that should be in
// force changes, it is sent again; a failed send is retried on the next change.
function syncCombosOnChange(store: AppStore, platform: Platform): { sync: () => void; stop: () => void } {
  let sent: string | null = null;
  let sending = false;
  const sync = () => {
    if (sending) return;
    const combos = combosToSync(store.getState(), platform);
    const key = JSON.stringify(combos);
    if (key === sent) return;
    sending = true;
    invoke("sync_hotkey_combos", { combos })
      .then(() => {
        sent = key;
      })
      .catch((error) => logger.error(`Failed to sync hotkey combos to native: ${error}`))
      .finally(() => {
        sending = false;
        if (JSON.stringify(combosToSync(store.getState(), platform)) !== sent && sent !== null) sync();
      });
  };
  sync();
  return { sync, stop: store.subscribe(sync) };
}

// While hotkeys come from the listener, it runs exactly while the
// accessibility permission is granted.
function controlKeyListener(store: AppStore): () => void {
  let last: string | null = null;
  const apply = () => {
    const state = store.getState();
    // Nothing is decided until the strategy and the permission are known.
    if (state.hotkeyStrategy !== "listener" || state.permissions.accessibility === null) return;
    const granted = state.permissions.accessibility === "authorized";
    const key = `${state.hotkeyStrategy}:${granted}`;
    if (key === last) return;
    last = key;
    if (granted) {
      logger.info("Accessibility permission authorized, starting key listener");
      invoke("start_key_listener").catch(() => undefined);
    } else {
      logger.info("Accessibility permission not authorized, stopping key listener");
      invoke("stop_key_listener").catch(() => undefined);
    }
  };
  // Until the permission poll has answered, one check fills the state in.
  if (store.getState().permissions.accessibility === null) {
    invoke<{ state?: string }>("check_accessibility_permission")
      .then((reply) => {
        if (store.getState().permissions.accessibility === null && reply?.state)
          store.setState((d) => void (d.permissions.accessibility = reply.state!));
      })
      .catch((error) => console.warn("Failed to fetch accessibility permission", error));
  }
  apply();
  return store.subscribe(apply);
}

export function createDictationRuntime(store: AppStore, platform: Platform, users: UserWriter): DictationRuntime {
  let hotkeys: HotkeyWiring | null = null;
  const controller = new DictationController(store, {
    users,
    platform,
    resetHotkeys: () => hotkeys?.resetHotkeyState(),
    onStoppingChange: () => hotkeys?.update(),
    navigate: (path) => {
      window.location.hash = `#${path}`;
    },
  });
  const styleRule = new StyleSwitchRule();
  hotkeys = new HotkeyWiring(store, platform, {
    // A press during a stop is never refused: the controller starts the next
    // recording as soon as the recorder has handed the stopped one's audio over.
    isStopping: () => false,
    activateDictate: () => controller.activateDictate(),
    activateAgent: () => controller.activateAgent(),
    activateLanguage: (language) => controller.activateLanguage(language),
    deactivate: (mode) => controller.deactivate(mode),
    switchStyle: () => {
      if (styleRule.fire()) void cycleWritingStyle(store.getState(), users, 1);
      else void flashPillTooltip();
    },
    cancel: () => controller.cancelTranscription(),
    openChat: () => controller.openPillConversation(),
  });
  const wiring = hotkeys;
  const unsubscribeHeld = heldKeysOf(store).subscribe(() => wiring.update());
  const unsubscribe = store.subscribe((state, previous) => {
    if (
      state.hotkeyById !== previous.hotkeyById ||
      state.isRecordingHotkey !== previous.isRecordingHotkey ||
      state.activeRecordingMode !== previous.activeRecordingMode ||
      state.dictationsAwaitingOutput !== previous.dictationsAwaitingOutput ||
      state.userById !== previous.userById ||
      state.local !== previous.local ||
      state.onboarding !== previous.onboarding
    )
      wiring.update();
  });
  wiring.update();
  return {
    controller,
    hotkeys: wiring,
    stop: () => {
      unsubscribeHeld();
      unsubscribe();
      controller.dispose();
      wiring.dispose();
    },
  };
}


let activeRuntime: { runtime: DictationRuntime; store: AppStore; users: UserWriter } | null = null;

// The pill's requests as the pill's main-window bridge dispatches them
// (its `setPillActions`); the bridge listens to the pill's events itself.
export function dictationPillActions(): PillActions {
  const with_ = (run: (active: NonNullable<typeof activeRuntime>) => void) => () => {
    if (activeRuntime) run(activeRuntime);
  };
  return {
    toggleDictation: with_(({ runtime }) => runtime.hotkeys.pillClick("dictate")),
    toggleAgentTalk: with_(({ runtime }) => runtime.hotkeys.pillClick("agent")),
    cancelDictation: with_(({ runtime }) => runtime.controller.cancelAll()),
    cycleWritingStyle: (direction) => {
      if (activeRuntime) void cycleWritingStyle(activeRuntime.store.getState(), activeRuntime.users, direction);
    },
    enableTypeMode: with_(({ runtime }) => void runtime.controller.enableTypeMode()),
    closeAssistant: with_(({ runtime }) => runtime.controller.abortRecording()),
  };
}

// The window events that reach a recording from elsewhere than the pill
// bridge (the toast's button, the agent's typed message, the request to open
// the pill's conversation) and the texts a paired device delivers.
function listenWindowEvents(store: AppStore, runtime: DictationRuntime): Promise<UnlistenFn>[] {
  const { controller } = runtime;
  const on = <T,>(event: string, handler: (payload: T) => void) => listen<T>(event, ({ payload }) => handler(payload));
  return [
    on<{ action?: string }>("toast-action", (p) => {
      if (p?.action === "confirm_cancel_transcription") controller.confirmCancel();
    }),
    on<{ text?: string }>("assistant-typed-message", (p) => void controller.sendTypedMessage(p?.text ?? "")),
    on<{ conversationId?: string | null }>("open-pill-conversation", (p) => controller.openPillConversation(p?.conversationId)),
    on<RemoteFinalText>("remote_final_text_received", (p) => void handleRemoteFinalText(store, p)),
  ];
}

export function startDictation(store: AppStore): () => void {
  const users = userSyncFor(store);
  // The style repository answers built-in styles from this catalogue; it
  // must be in place before the start-up load reads the styles.
  registerBuiltInTones(builtInStyles);
  setTranscriptionRoutes({
    resolveTranscriptionPrefs,
    createTranscriptionSession: (prefs) => createTranscriptionSession(prefs as TranscriptionPrefs, store),
  });
  setDictationLanguageResolver((state) => resolveDictationLanguage(state));
  let runtime: DictationRuntime | null = null;
  let stopped = false;
  const subscriptions: Promise<UnlistenFn>[] = [];
  const stops: (() => void)[] = [];

  void cleanUpAfterEarlierPage()
    .then(() => completeStalePendingRows())
    .catch((error) => logger.warning(`Dictation start-up clean-up failed: ${error}`));
  stops.push(controlKeyListener(store));

  // The native side names the platform in every page's bridge object.
  Promise.resolve(hotkeyPlatform(currentPlatform()))
    .then((platform) => {
      if (stopped) return;
      runtime = createDictationRuntime(store, platform, users);
      const combos = syncCombosOnChange(store, platform);
      stops.push(combos.stop);
      registerInitialLoadHooks({ syncHotkeyCombos: () => combos.sync() });
      installLanguageSaveDeps({ reloadWritingStyles: () => loadTones(store), syncHotkeyCombos: async () => combos.sync() });
      subscriptions.push(...listenWindowEvents(store, runtime));
      activeRuntime = { runtime, store, users };
    });

  const onPageHide = () => runtime?.controller.teardownForUnload();
  window.addEventListener("pagehide", onPageHide);

  return () => {
    stopped = true;
    if (activeRuntime?.runtime === runtime) activeRuntime = null;
    window.removeEventListener("pagehide", onPageHide);
    runtime?.stop();
    stops.forEach((stop) => stop());
    subscriptions.forEach((s) => void s.then((unlisten) => unlisten(), () => undefined));
  };
}
