// Turns the held-key set into action events. Recording actions follow the
// press and release of their combo; one-shot actions fire when a combo that
// was held exactly is let go, never when another key joined it or when it
// was already held as matching became possible.
import { comboMatches, keySet, type Combo } from "./keys";
import type { HotkeyActionController } from "./controller";

export interface BoundAction {
  actionName: string;
  controller: HotkeyActionController;
}

export interface BindingInput {
  held: readonly string[];
  combosFor: (action: string) => Combo[];
  disabled: (action: string) => boolean;
}

export class HotkeyActionBinding {
  private matched = new Map<string, boolean>();

  constructor(private actions: BoundAction[]) {}

  replaceActions(actions: BoundAction[]): void {
    const kept = new Set(actions.map((a) => a.controller));
    for (const action of this.actions) if (!kept.has(action.controller)) action.controller.dispose();
    this.actions = actions;
    for (const name of [...this.matched.keys()])
      if (!actions.some((a) => a.actionName === name)) this.matched.delete(name);
  }

  controllers(): HotkeyActionController[] {
    return this.actions.map((a) => a.controller);
  }

  update(input: BindingInput): void {
    for (const { actionName, controller } of this.actions) {
      const combos = input.combosFor(actionName);
      const matched = combos.some((combo) => combo.length > 0 && comboMatches(combo, input.held));
      const before = this.matched.get(actionName) ?? false;
      if (input.disabled(actionName)) {
        this.matched.set(actionName, matched);
        controller.reset();
        continue;
      }
      if (controller.isActive && !before && !controller.hasHadRelease) controller.forceReset();
      if (combos.length === 0) {
        this.matched.set(actionName, false);
        controller.reset();
        continue;
      }
      if (matched && !before) controller.handlePress();
      else if (!matched && before) controller.handleRelease();
      this.matched.set(actionName, matched);
    }
  }

  dispose(): void {
    for (const action of this.actions) action.controller.dispose();
    this.actions = [];
    this.matched.clear();
  }
}

function comboKey(combo: Combo): string {
  return [...keySet(combo)].sort().join("+");
}

export class HotkeyComboWatcher {
  private previous = new Set<string>();
  private contaminated = new Map<string, boolean>();
  private wasDisabled = false;

  constructor(private readonly onFire: () => void) {}

  update(held: readonly string[], combos: Combo[], disabled: boolean): void {
    const current = keySet(held);
    if (disabled) {
      this.previous = current;
      this.contaminated.clear();
      this.wasDisabled = true;
      return;
    }
    const justEnabled = this.wasDisabled;
    this.wasDisabled = false;
    let fired = false;
    const listed = new Set<string>();
    for (const combo of combos) {
      if (combo.length === 0) continue;
      const key = comboKey(combo);
      listed.add(key);
      if (fired) continue;
      const keys = keySet(combo);
      const inBefore = [...keys].every((k) => this.previous.has(k));
      const inNow = [...keys].every((k) => current.has(k));
      const exactBefore = inBefore && this.previous.size === keys.size;
      const exactNow = inNow && current.size === keys.size;
      // The rules apply one after the other, so a combo pressed together
      // with an extra key is contaminated at once.
      if (justEnabled && inNow) this.contaminated.set(key, true);
      if (!inBefore && inNow) this.contaminated.set(key, false);
      if (inNow && !exactNow) this.contaminated.set(key, true);
      if (exactBefore && !exactNow && !inNow && !this.contaminated.get(key)) fired = true;
      if (!inNow) this.contaminated.set(key, false);
    }
    for (const key of [...this.contaminated.keys()]) if (!listed.has(key)) this.contaminated.delete(key);
    this.previous = current;
    if (fired) this.onFire();
  }
}
