// Moving through the active writing styles from the style hotkey and the
// pill's arrows. The first press only shows the current style; presses
// within three seconds of the previous one move on.
import { emitTo } from "../../bridge";
import type { AppState } from "../../state/store";
import { showToast } from "../toast/toast";
import { activeStyleIds, knownStyles, manualStyleId } from "../styles/catalogue";
import { selectStyle, type UserWriter } from "../styles/editing";
import { text } from "../dictation/text";
import { formatMessage } from "../../i18n";
import { PLACE, placeName } from "../../i18n/places";

export const STYLE_CYCLE_WINDOW_MS = 3000;
export const PILL_TOOLTIP_MS = 2000;

export function flashPillTooltip(): Promise<void> {
  return emitTo("pill-overlay", "flash_pill_tooltip", { duration: PILL_TOOLTIP_MS }).catch(() => undefined);
}

// The style `direction` steps away from the current one, or null when there
// is nothing to move to.
export function nextStyleId(state: AppState, direction: 1 | -1): string | null {
  const active = activeStyleIds(state);
  if (active.length <= 1) return null;
  const index = Math.max(0, active.indexOf(manualStyleId(state)));
  return active[(index + direction + active.length) % active.length]!;
}

export async function cycleWritingStyle(state: AppState, users: UserWriter, direction: 1 | -1): Promise<void> {
  const next = nextStyleId(state, direction);
  if (next === null) {
    const current = manualStyleId(state);
    const name = knownStyles(state)[current]?.name || current;
    await showToast({
      title: text("Tone not changed"),
      message: formatMessage(
        {
          id: "tonename_is_your_only_active_tone_add_more_tones_from_the_to",
          defaultMessage: '"{toneName}" is your only active tone. Add more tones from the {page} page.',
        },
        { toneName: name, page: placeName([PLACE.tone]) },
      ),
      toastType: "info",
    });
    return;
  }
  await selectStyle(users, next);
  await flashPillTooltip();
}

export class StyleSwitchRule {
  private lastFire = 0;

  constructor(private readonly now: () => number = Date.now) {}

  // True when this press should move to the next style, false when it
  // should only show the current one.
  fire(): boolean {
    const now = this.now();
    const cycle = now - this.lastFire <= STYLE_CYCLE_WINDOW_MS;
    this.lastFire = now;
    return cycle;
  }
}
