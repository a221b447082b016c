// The "pill-overlay" window's view: a small bar at the bottom centre of the
// screen that grows into the recording pill with its live waveform, the
// writing-style and translation chips above it, and the cancel and typing
// buttons beside it. It decides nothing itself: every press is a request to
// "main", and what it shows comes from the mirrored store, the phase event,
// the levels (followed only while the waveform records) and the hover state
// the native follower reports. It is drawn with plain elements and its own
// stylesheet (pill.css), in the look of the component library's buttons.
import { useEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode, type RefObject } from "react";
import { useIntl } from "react-intl";
import { emitTo, invoke, listen, type UnlistenFn } from "../../bridge";
import { useAppState, useAppStoreApi } from "../../state/context";
import { applyOverlayPhase } from "../../state/store";
import { useShallow } from "zustand/react/shallow";
import { currentPlatform } from "../../core/platform";
import { hotkeyPlatform, type Platform } from "../hotkeys/keys";
import { localComboText } from "../hotkeys/key-labels";
import { PILL_SLICES, pillView, type PillState } from "./decisions";
import { readinessHint, type TranscriptionReadiness } from "../transcription";
import { useFittedFont } from "./fit-font";
import { LevelWaveform } from "./LevelWaveform";
import { PillAssistantPanel } from "./PillAssistantPanel";
import { PillVisibility, TooltipFlash } from "./timing";
import { OverlayReveal, nativeOverlayCommands } from "../overlay-window/reveal";
import { RevealMarker, useRevealSequence } from "../overlay-window/RevealMarker";
import { RippleButton } from "../overlay-window/RippleButton";
import { useOverlayColors } from "../overlay-window/theme";
import { ChevronLeftIcon, ChevronRightIcon, CloseIcon, KeyboardIcon, TranslateIcon } from "../../core/icons";
import "./pill.css";

const PILL_LABEL = "pill-overlay";
const SIGNAL_COLOR = "#ff4d6a";
const IDLE_EDGE_COLOR = "rgba(255, 255, 255, 0.28)";
const PILL = { width: 120, height: 32 };
// The expanded pill's label keeps clear of its 1 px edge by 3 px each side
// (at the label's height the round ends take about one more).
const LABEL_ROOM = PILL.width - 2 * (1 + 3);

// Every press first asks for the focus to go back where it was, then sends
// the request; failures are only written to the console.
function request(event: string, payload: Record<string, unknown> = {}): void {
  invoke("restore_overlay_focus").catch((error) => console.warn("restore_overlay_focus failed:", error));
  emitTo("main", event, payload).catch((error) => console.warn(`${event} failed:`, error));
}

function setWindowVisible(visible: boolean): void {
  invoke("set_overlay_window_visible", { label: PILL_LABEL, visible }).catch((error) =>
    console.warn("set_overlay_window_visible failed:", error),
  );
}

function usePillEvents(): { expanded: boolean; hovered: boolean; tooltip: boolean } {
  const store = useAppStoreApi();
  const [native, setNative] = useState({ expanded: false, hovered: false });
  const [tooltip, setTooltip] = useState(false);
  useEffect(() => {
    for (const element of [document.documentElement, document.body]) {
      element.style.background = "transparent";
      element.style.margin = "0";
      element.style.padding = "0";
      element.style.overflow = "hidden";
    }
    const flash = new TooltipFlash(setTooltip);
    const subscriptions: Promise<UnlistenFn>[] = [
      listen<{ phase: string }>("overlay_phase", ({ payload }) => store.setState((d) => applyOverlayPhase(d, payload?.phase))),
      listen<{ expanded: unknown; hovered: unknown }>("pill_expanded", ({ payload }) =>
        setNative({ expanded: payload?.expanded === true, hovered: payload?.hovered === true }),
      ),
      listen<{ duration: unknown }>("flash_pill_tooltip", ({ payload }) => flash.flash(payload?.duration)),
    ];
    Promise.all(subscriptions)
      .then(() => emitTo("main", "overlay_ready", { windowLabel: PILL_LABEL }))
      .catch((error) => console.warn("pill overlay start failed:", error));
    return () => {
      flash.stop();
      for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten(), () => undefined);
    };
  }, [store]);
  return { ...native, tooltip };
}

// What the drawn outline of the pill depends on, as one text: a change
// means the window must take the outline afresh.
function outlineKey(view: ReturnType<typeof pillView>, tooltip: boolean): string {
  return JSON.stringify([
    view.visible,
    view.expanded,
    view.phase,
    view.agent,
    view.typing,
    view.manual,
    view.chipsShown,
    view.arrowsShown,
    view.cancelShown,
    view.typingButtonShown,
    view.translationCode,
    view.styleName,
    tooltip,
  ]);
}

// The outline also moves while a transition runs (the pill growing, fading
// in or out) and when a part changes size on its own (the assistant panel's
// conversation): each frame of a transition and each resize is taken. A
// transition whose element went away never reports its end, so frames are
// followed at most TRANSITION_FOLLOW ms past the last start.
const TRANSITION_FOLLOW = 500;

function useOutlineWatch(root: RefObject<HTMLDivElement | null>, visibility: PillVisibility): void {
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    let running = 0;
    let frame = 0;
    let until = 0;
    const follow = () => {
      visibility.outlineChanged();
      frame = running > 0 && performance.now() < until ? requestAnimationFrame(follow) : 0;
    };
    const started = () => {
      running += 1;
      until = performance.now() + TRANSITION_FOLLOW;
      if (!frame) frame = requestAnimationFrame(follow);
    };
    const ended = () => {
      running = Math.max(0, running - 1);
      if (running === 0) visibility.outlineChanged();
    };
    element.addEventListener("transitionrun", started);
    element.addEventListener("transitionend", ended);
    element.addEventListener("transitioncancel", ended);
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => visibility.outlineChanged());
    const observeParts = () => {
      for (const part of Array.from(element.children)) resized?.observe(part);
    };
    observeParts();
    const parts = new MutationObserver(observeParts);
    parts.observe(element, { childList: true });
    return () => {
      element.removeEventListener("transitionrun", started);
      element.removeEventListener("transitionend", ended);
      element.removeEventListener("transitioncancel", ended);
      resized?.disconnect();
      parts.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [root, visibility]);
}

function KeyChip({ label }: { label: string }) {
  return <span className="pill-key">{label}</span>;
}

function Chip({
  children,
  interactive,
  id,
  ref,
}: {
  children: ReactNode;
  interactive: boolean;
  id: string;
  ref?: RefObject<HTMLDivElement | null>;
}) {
  return (
    <div id={id} ref={ref} className={interactive ? "pill-chip" : "pill-chip pill-chip-passive"}>
      {children}
    </div>
  );
}

// The chips keep 4 px from the window's edges.
const chipRoom = (chip: HTMLElement) => (chip.parentElement?.clientWidth ?? innerWidth) - 2 * 4;

// The hint of the hotkey, one line within the window whatever the language.
function HotkeyHint({ combo }: { combo: string }) {
  const chip = useRef<HTMLDivElement | null>(null);
  const intl = useIntl();
  useFittedFont(chip, chipRoom, `${intl.locale} ${combo}`);
  return (
    <Chip id="pill-style-chip" interactive={false} ref={chip}>
      {intl.formatMessage(
        { id: "you_can_also_tap_hotkey", defaultMessage: "You can also tap {hotkey}" },
        { hotkey: <KeyChip key="hotkey" label={combo} /> },
      )}
    </Chip>
  );
}

// In place of the hotkey hint while a dictation could not be transcribed
// yet: what Home's card says, one line within the window.
function ReadinessHint({ hint }: { hint: NonNullable<ReturnType<typeof readinessHint>> }) {
  const chip = useRef<HTMLDivElement | null>(null);
  const intl = useIntl();
  const text = intl.formatMessage(hint.text, hint.values);
  useFittedFont(chip, chipRoom, `${intl.locale} ${text}`);
  return (
    <Chip id="pill-style-chip" interactive={false} ref={chip}>
      <span data-role="readiness-hint">{text}</span>
    </Chip>
  );
}

// The idle pill's label, one line within the pill.
function PillLabel({ text }: { text: string }) {
  const label = useRef<HTMLSpanElement | null>(null);
  useFittedFont(label, LABEL_ROOM, text);
  return (
    <span ref={label} className="pill-label">
      {text}
    </span>
  );
}

function StyleChip(props: {
  readiness: TranscriptionReadiness;
  manual: boolean;
  arrowsShown: boolean;
  tooltip: boolean;
  styleName: string;
  combo: string[];
  platform: Platform;
}) {
  const intl = useIntl();
  if (!props.manual) {
    const hint = readinessHint(props.readiness);
    if (hint) return <ReadinessHint hint={hint} />;
    const combo = localComboText(props.combo, props.platform);
    return (
      <HotkeyHint combo={combo} />
    );
  }
  const arrow = (direction: "backward" | "forward") => (
    <RippleButton
      id={`pill-tone-${direction}`}
      aria-label={intl.formatMessage(
        direction === "backward"
          ? { id: "back", defaultMessage: "Back" }
          : { id: "switch_tone", defaultMessage: "Switch tone" },
      )}
      onClick={() => request(direction === "backward" ? "tone-switch-backward" : "tone-switch-forward")}
      className="pill-arrow"
      style={{ visibility: props.arrowsShown ? "visible" : "hidden" }}
    >
      {direction === "backward" ? <ChevronLeftIcon size={12} /> : <ChevronRightIcon size={12} />}
    </RippleButton>
  );
  const nameWidth = props.tooltip && !props.arrowsShown ? 140 : 82;
  return (
    <Chip id="pill-style-chip" interactive>
      {arrow("backward")}
      <span id="pill-style-name" className="pill-style-name" style={{ width: nameWidth }}>
        {props.styleName}
      </span>
      {arrow("forward")}
    </Chip>
  );
}

// The pill's face: its size, corners, fill and edge follow the phase and
// the hover; they move by the transitions of pill.css.
function pillFace(view: ReturnType<typeof pillView>, edge: string, glow: string): CSSProperties {
  const collapsed = view.typing;
  const size = view.expanded ? PILL : { width: 48, height: 6 };
  return {
    width: collapsed ? 0 : size.width,
    height: collapsed ? 0 : size.height,
    opacity: collapsed ? 0 : 1,
    transform: `translateX(-50%) translateY(${view.agent ? -8 : 0}px)`,
    borderRadius: view.expanded ? "16px" : "6px",
    backgroundColor: view.expanded ? "rgba(0,0,0,0.92)" : "rgba(0,0,0,0.6)",
    border: `1px solid ${edge}`,
    boxShadow: glow,
  };
}

export function PillOverlay() {
  const colors = useOverlayColors();
  const intl = useIntl();
  const events = usePillEvents();
  const [pointerOver, setPointerOver] = useState(false);
  const platform = useMemo(() => hotkeyPlatform(currentPlatform()), []);
  const hovered = events.hovered || pointerOver;
  const slices = useAppState(
    useShallow((state) => Object.fromEntries(PILL_SLICES.map((slice) => [slice, state[slice]])) as PillState),
  );
  const view = pillView(slices, { hovered, tooltip: events.tooltip, expanded: events.expanded }, platform);
  const [reveal] = useState(() => new OverlayReveal(nativeOverlayCommands(PILL_LABEL)));
  const [visibility] = useState(() => new PillVisibility({ setVisible: setWindowVisible }, reveal));
  const card = useRevealSequence(reveal);
  const root = useRef<HTMLDivElement | null>(null);

  useEffect(() => visibility.update(view.visible), [visibility, view.visible]);
  useEffect(() => () => visibility.stop(), [visibility]);
  const outline = outlineKey(view, events.tooltip);
  useEffect(() => visibility.outlineChanged(), [visibility, outline]);
  useOutlineWatch(root, visibility);

  const accent = colors.primary;
  const edge = view.phase === "recording" ? SIGNAL_COLOR : view.phase === "loading" ? accent : IDLE_EDGE_COLOR;
  const glow = view.phase === "idle" ? "none" : `0 0 3px ${edge}`;

  return (
    <>
      <RevealMarker sequence={card} />
      <div
        id="pill-root"
        ref={root}
        className="pill-root"
        data-visible={view.visible}
        data-phase={view.phase}
        data-expanded={view.expanded}
        data-agent={view.agent}
      >
        {view.translationCode !== null && view.chipsShown && (
          <Chip id="pill-translation-chip" interactive>
            <RippleButton
              aria-label={intl.formatMessage({ id: "translate", defaultMessage: "Translate" })}
              data-active={view.translationActive}
              onClick={() => request("translation-toggle")}
              className="pill-translate"
            >
              <TranslateIcon size={12} style={{ color: view.translationActive ? accent : "rgba(255,255,255,0.4)" }} />
              <span
                style={{
                  color: view.translationActive ? "#fff" : "rgba(255,255,255,0.4)",
                  textDecoration: view.translationActive ? "none" : "line-through",
                }}
              >
                {view.translationCode}
              </span>
            </RippleButton>
          </Chip>
        )}
        {view.chipsShown && (
          <StyleChip
            readiness={slices.transcriptionReadiness}
            manual={view.manual}
            arrowsShown={view.arrowsShown}
            tooltip={events.tooltip}
            styleName={view.styleName}
            combo={view.dictateCombo}
            platform={platform}
          />
        )}
        {view.agent && <PillAssistantPanel typing={view.typing} />}
        <div className="pill-area" onMouseEnter={() => setPointerOver(true)} onMouseLeave={() => setPointerOver(false)}>
          <RippleButton
            id="pill"
            disableRipple
            onClick={() => request(view.agent ? "on-click-agent-talk" : "on-click-dictate")}
            className="pill-face"
            style={pillFace(view, edge, glow)}
          >
            {view.expanded &&
              (view.phase === "idle" ? (
                <PillLabel text={intl.formatMessage({ id: "click_to_dictate", defaultMessage: "Click to dictate" })} />
              ) : (
                <LevelWaveform
                  width={PILL.width}
                  height={PILL.height}
                  active={view.phase === "recording" && view.visible}
                  processing={view.phase === "loading" && view.visible}
                  signalColor={SIGNAL_COLOR}
                  processingColor={accent}
                />
              ))}
          </RippleButton>
          {view.cancelShown && (
            <RippleButton
              id="pill-cancel"
              aria-label={intl.formatMessage({ id: "cancel", defaultMessage: "Cancel" })}
              onClick={() => request("cancel-dictation")}
              className="pill-cancel"
            >
              <CloseIcon size={10} />
            </RippleButton>
          )}
          {view.typingButtonShown && (
            <RippleButton
              id="pill-typing"
              aria-label={intl.formatMessage({ id: "type_a_message", defaultMessage: "Type a message..." })}
              onClick={() => request("assistant-enable-type-mode")}
              className="pill-typing"
            >
              <KeyboardIcon size={16} />
            </RippleButton>
          )}
        </div>
      </div>
    </>
  );
}
