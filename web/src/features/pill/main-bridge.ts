// The main window's side of the pill: it answers the requests the pill page
// sends as window events, and keeps the native side told what the pill
// window needs (its size mode, whether hovering may expand it, the
// visibility setting, the writing-style label). The dictation controller
// fills `setPillActions` with the requests that reach a recording; until it
// does, those requests are logged and dropped.
import { emitTo, invoke, listen, logger, type UnlistenFn } from "../../bridge";
import type { AppState, AppStore } from "../../state/store";
import {
  normalisePillVisibility,
  pillWindowSize,
  styleInfo,
  toggledTranslationOverride,
  type PillWindowSize,
} from "./decisions";
import { DEFAULT_TOOLTIP_DURATION } from "./timing";

export const PILL_WINDOW = "pill-overlay";
// A second click on the same pill button within this time is a bounce.
export const CLICK_DEBOUNCE_MS = 100;

export interface PillActions {
  toggleDictation(): void;
  toggleAgentTalk(): void;
  cancelDictation(): void;
  cycleWritingStyle(direction: 1 | -1): void;
  enableTypeMode(): void;
  closeAssistant(): void;
}

let actions: Partial<PillActions> = {};

// Installs the handlers of the pill's requests; returns the function that
// takes them out again.
export function setPillActions(next: Partial<PillActions>): () => void {
  actions = { ...actions, ...next };
  return () => {
    for (const key of Object.keys(next) as (keyof PillActions)[]) {
      if (actions[key] === next[key]) delete actions[key];
    }
  };
}

function run<K extends keyof PillActions>(name: K, event: string, ...args: Parameters<PillActions[K]>): void {
  const action = actions[name] as ((...a: Parameters<PillActions[K]>) => void) | undefined;
  if (!action) {
    logger.warning(`Pill request ${event} ignored: no dictation controller in this window`);
    return;
  }
  action(...args);
}

// Shows the pill's chips (the writing style) for a while.
export function flashPillTooltip(duration: number = DEFAULT_TOOLTIP_DURATION): Promise<void> {
  return emitTo(PILL_WINDOW, "flash_pill_tooltip", { duration });
}

export interface PillWindowWants {
  hoverEnabled: boolean;
  visibility: string;
  size: PillWindowSize;
  style: { count: number; name: string };
}

export function pillWindowWants(state: AppState): PillWindowWants {
  const visibility = normalisePillVisibility(state.userPrefs?.dictationPillVisibility);
  return { hoverEnabled: visibility === "persistent", visibility, size: pillWindowSize(state), style: styleInfo(state) };
}

type Call = (command: string, args: Record<string, unknown>) => Promise<unknown>;

// Sends each native setting of the pill window when its value changed.
export class PillWindowSync {
  private last = new Map<keyof PillWindowWants, string>();

  constructor(private readonly call: Call) {}

  update(state: AppState): void {
    const wants = pillWindowWants(state);
    this.send("hoverEnabled", wants, "set_pill_hover_enabled", { enabled: wants.hoverEnabled });
    this.send("visibility", wants, "set_pill_visibility", { visibility: wants.visibility });
    this.send("size", wants, "set_pill_window_size", { size: wants.size });
    this.send("style", wants, "notify_pill_style_info", { count: wants.style.count, name: wants.style.name });
  }

  private send(field: keyof PillWindowWants, wants: PillWindowWants, command: string, args: Record<string, unknown>): void {
    const text = JSON.stringify(wants[field]);
    if (this.last.get(field) === text) return;
    this.last.set(field, text);
    this.call(command, args).catch((error: unknown) => {
      // Sent again with the next change of any value.
      this.last.delete(field);
      console.warn(`${command} failed:`, error);
    });
  }
}

export interface PillBridgeOptions {
  now?: () => number;
}

export function startPillBridge(store: AppStore, options: PillBridgeOptions = {}): () => void {
  const now = options.now ?? Date.now;
  const subscriptions: Promise<UnlistenFn>[] = [];
  const on = (event: string, handler: () => void) =>
    subscriptions.push(
      listen(event, () => {
        try {
          handler();
        } catch (error) {
          logger.error(`Pill request ${event} failed: ${error}`);
        }
      }),
    );

  const lastClick = new Map<string, number>();
  const debounced = (event: string, action: () => void) => () => {
    const at = now();
    const previous = lastClick.get(event);
    if (previous !== undefined && at - previous < CLICK_DEBOUNCE_MS) return;
    lastClick.set(event, at);
    action();
  };

  on("on-click-dictate", debounced("on-click-dictate", () => run("toggleDictation", "on-click-dictate")));
  on("on-click-agent-talk", debounced("on-click-agent-talk", () => run("toggleAgentTalk", "on-click-agent-talk")));
  on("cancel-dictation", () => run("cancelDictation", "cancel-dictation"));
  on("tone-switch-forward", () => run("cycleWritingStyle", "tone-switch-forward", 1));
  on("tone-switch-backward", () => run("cycleWritingStyle", "tone-switch-backward", -1));
  on("assistant-enable-type-mode", () => run("enableTypeMode", "assistant-enable-type-mode"));
  on("assistant-mode-close", () => run("closeAssistant", "assistant-mode-close"));
  on("translation-toggle", () => {
    const next = toggledTranslationOverride(store.getState());
    store.setState((draft) => void (draft.translationTargetOverride = next));
  });

  const sync = new PillWindowSync((command, args) => invoke(command, args));
  sync.update(store.getState());
  const unsubscribe = store.subscribe((state) => sync.update(state));

  return () => {
    unsubscribe();
    for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten(), () => undefined);
  };
}
