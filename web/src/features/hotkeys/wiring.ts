// The main window's hotkey wiring: one press-controlled controller per
// recording action (dictate, agent, each additional language) and the
// one-shot watchers, re-run whenever the held keys or anything that enables
// an action changes. The actions' effects are the dictation controller's.
import { invoke, logger } from "../../bridge";
import type { AppState, AppStore } from "../../state/store";
import { HotkeyActionController } from "./controller";
import { heldKeysOf, setHeldKeys, type HeldKeys } from "./held-keys";
import { HotkeyActionBinding, HotkeyComboWatcher, type BoundAction } from "./matching";
import { AGENT_DICTATE, CANCEL, DICTATE, OPEN_CHAT, SWITCH_STYLE, isHotkeyActionEnabled, languageActions, resolveHotkeyCombos } from "./combos";
import type { Combo, Platform } from "./keys";

export const PILL_CLICK_DEBOUNCE_MS = 100;
// Passes of one update when actions change the store while matching runs.
const MAX_PASSES = 4;

// The store's part of the matching, worked out once per store state: the
// held keys change with every key the user types, the hotkeys and the
// actions they bind seldom.
interface MatchPlan {
  state: AppState;
  combos: Map<string, Combo[]>;
}

export interface HotkeyTargets {
  isStopping(): boolean;
  activateDictate(): void;
  activateAgent(): void;
  activateLanguage(language: string): void;
  deactivate(mode: "dictate" | "agent"): void;
  switchStyle(): void;
  cancel(): void;
  openChat(): void;
}

export class HotkeyWiring {
  private readonly dictate: HotkeyActionController;
  private readonly agent: HotkeyActionController;
  private languages = new Map<string, BoundAction>();
  private readonly binding: HotkeyActionBinding;
  private readonly styleWatcher: HotkeyComboWatcher;
  private readonly cancelWatcher: HotkeyComboWatcher;
  private readonly chatWatcher: HotkeyComboWatcher;
  private readonly held: HeldKeys;
  private lastClicks = new Map<string, number>();
  private running = false;
  private dirty = false;
  private plan: MatchPlan | null = null;

  constructor(
    private readonly store: AppStore,
    private readonly platform: Platform,
    private readonly targets: HotkeyTargets,
    private readonly now: () => number = Date.now,
  ) {
    this.dictate = new HotkeyActionController(
      { activate: () => targets.activateDictate(), deactivate: () => targets.deactivate("dictate") },
      now,
    );
    this.agent = new HotkeyActionController(
      { activate: () => targets.activateAgent(), deactivate: () => targets.deactivate("agent") },
      now,
    );
    this.held = heldKeysOf(store);
    this.binding = new HotkeyActionBinding(this.boundActions(store.getState()));
    this.styleWatcher = new HotkeyComboWatcher(() => targets.switchStyle());
    this.cancelWatcher = new HotkeyComboWatcher(() => targets.cancel());
    this.chatWatcher = new HotkeyComboWatcher(() => targets.openChat());
  }

  private boundActions(state: AppState): BoundAction[] {
    const next = new Map<string, BoundAction>();
    for (const action of languageActions(state, this.platform)) {
      const existing = this.languages.get(action.actionName);
      next.set(
        action.actionName,
        existing ?? {
          actionName: action.actionName,
          controller: new HotkeyActionController(
            {
              activate: () => this.targets.activateLanguage(action.language),
              deactivate: () => this.targets.deactivate("dictate"),
            },
            this.now,
          ),
        },
      );
    }
    this.languages = next;
    return [
      { actionName: DICTATE, controller: this.dictate },
      { actionName: AGENT_DICTATE, controller: this.agent },
      ...next.values(),
    ];
  }

  private disabled(state: AppState, action: string): boolean {
    if (state.isRecordingHotkey) return true;
    const stopping = this.targets.isStopping();
    if (action === AGENT_DICTATE)
      return stopping || !state.local.assistantModeEnabled || state.activeRecordingMode === "dictate" || !isHotkeyActionEnabled(state, action);
    return stopping || state.activeRecordingMode === "agent" || !isHotkeyActionEnabled(state, action);
  }

  // Re-runs the matching for the current store state. Re-entrant calls
  // (an action's effect changing the store) are folded into one more pass.
  update(): void {
    if (this.running) {
      this.dirty = true;
      return;
    }
    this.running = true;
    try {
      for (let pass = 0; pass < MAX_PASSES; pass += 1) {
        this.dirty = false;
        this.matchOnce();
        if (!this.dirty) break;
      }
    } finally {
      this.running = false;
    }
  }

  private planFor(state: AppState): MatchPlan {
    if (this.plan?.state === state) return this.plan;
    const actions = this.boundActions(state);
    this.binding.replaceActions(actions);
    const combos = new Map<string, Combo[]>();
    for (const action of [...actions.map((a) => a.actionName), SWITCH_STYLE, CANCEL, OPEN_CHAT])
      combos.set(action, resolveHotkeyCombos(state, action, this.platform));
    this.plan = { state, combos };
    return this.plan;
  }

  private matchOnce(): void {
    const state = this.store.getState();
    const held = this.held.get();
    const { combos } = this.planFor(state);
    const combosOf = (action: string) => combos.get(action) ?? [];
    this.binding.update({ held, combosFor: combosOf, disabled: (action) => this.disabled(state, action) });
    const off = (action: string) => state.isRecordingHotkey || !isHotkeyActionEnabled(state, action);
    this.styleWatcher.update(held, combosOf(SWITCH_STYLE), off(SWITCH_STYLE));
    this.cancelWatcher.update(held, combosOf(CANCEL), off(CANCEL));
    this.chatWatcher.update(held, combosOf(OPEN_CHAT), state.isRecordingHotkey || state.activeRecordingMode === null);
  }

  // After every stop, abort and failed start: every controller back to idle,
  // no keys held, and the listener's own held set forgotten.
  resetHotkeyState(): void {
    for (const controller of this.binding.controllers()) controller.forceReset();
    setHeldKeys(this.store, []);
    invoke("reset_key_listener_state").catch((error) => logger.verbose(`Failed to reset key listener state: ${error}`));
  }

  pillClick(button: "dictate" | "agent"): void {
    if (this.targets.isStopping()) return;
    const now = this.now();
    const last = this.lastClicks.get(button);
    if (last !== undefined && now - last < PILL_CLICK_DEBOUNCE_MS) return;
    this.lastClicks.set(button, now);
    (button === "dictate" ? this.dictate : this.agent).toggle();
  }

  dispose(): void {
    this.binding.dispose();
  }
}
