// The "pill-overlay" window's view: a small bar at the bottom centre of the
// screen that grows into the recording pill with its live waveform, the
// writing-style and translation chips above it, and the cancel and typing
// buttons beside it. It decides nothing itself: every press is a request to
// "main", and what it shows comes from the mirrored store, the phase event,
// the levels (followed only while the waveform records) and the hover state
// the native follower reports.
import { useEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { Box, ButtonBase, useTheme } from "@mui/material";
import { useIntl } from "react-intl";
import { emitTo, invoke, listen, type UnlistenFn } from "../../bridge";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { applyOverlayPhase } from "../../state/store";
import { useShallow } from "zustand/react/shallow";
import { currentPlatform } from "../../core/platform";
import { formatCombo, hotkeyPlatform, type Platform } from "../hotkeys/keys";
import { PILL_SLICES, pillView, type PillState } from "./decisions";
import { LevelWaveform } from "./LevelWaveform";
import { PillAssistantPanel, panelBottom } from "./PillAssistantPanel";
import { PillVisibility, TooltipFlash } from "./timing";
import { OverlayReveal, nativeOverlayCommands } from "../overlay-window/reveal";
import { RevealMarker, useRevealSequence } from "../overlay-window/RevealMarker";
import { ChevronLeftIcon, ChevronRightIcon, CloseIcon, KeyboardIcon, TranslateIcon } from "../../core/icons";

const PILL_LABEL = "pill-overlay";
const SIGNAL_COLOR = "#ff4d6a";
const IDLE_EDGE_COLOR = "rgba(255, 255, 255, 0.28)";
const PILL = { width: 120, height: 32 };
// The pill row under the chips or the assistant panel: the pill with room
// for its glow and for its raised place in agent mode.
const ROW_HEIGHT = PILL.height + 8;
const ROW_GAP = 4;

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
  return (
    <Box
      component="span"
      sx={{
        display: "inline-block",
        px: 0.5,
        mx: 0.25,
        border: "1px solid rgba(255,255,255,0.35)",
        borderRadius: "4px",
        fontSize: 10,
        lineHeight: "14px",
      }}
    >
      {label}
    </Box>
  );
}

function Chip({ children, interactive, id }: { children: ReactNode; interactive: boolean; id: string }) {
  return (
    <Box
      id={id}
      sx={{
        display: "flex",
        alignItems: "center",
        gap: 0.5,
        height: 20,
        px: 1,
        borderRadius: "10px",
        bgcolor: "rgba(0,0,0,0.85)",
        color: "rgba(255,255,255,0.9)",
        fontSize: 11,
        whiteSpace: "nowrap",
        pointerEvents: interactive ? "auto" : "none",
      }}
    >
      {children}
    </Box>
  );
}

function StyleChip(props: {
  manual: boolean;
  arrowsShown: boolean;
  tooltip: boolean;
  styleName: string;
  combo: string[];
  platform: Platform;
}) {
  const intl = useIntl();
  if (!props.manual) {
    const combo = formatCombo(props.combo, props.platform);
    return (
      <Chip id="pill-style-chip" interactive={false}>
        {intl.formatMessage(
          { id: "you_can_also_tap_hotkey", defaultMessage: "You can also tap {hotkey}" },
          { hotkey: <KeyChip key="hotkey" label={combo} /> },
        )}
      </Chip>
    );
  }
  const arrow = (direction: "backward" | "forward") => (
    <ButtonBase
      id={`pill-tone-${direction}`}
      aria-label={intl.formatMessage(
        direction === "backward"
          ? { id: "back", defaultMessage: "Back" }
          : { id: "switch_tone", defaultMessage: "Switch tone" },
      )}
      onClick={() => request(direction === "backward" ? "tone-switch-backward" : "tone-switch-forward")}
      sx={{ visibility: props.arrowsShown ? "visible" : "hidden", color: "inherit", borderRadius: "6px" }}
    >
      {direction === "backward" ? <ChevronLeftIcon size={12} /> : <ChevronRightIcon size={12} />}
    </ButtonBase>
  );
  const nameWidth = props.tooltip && !props.arrowsShown ? 140 : 82;
  return (
    <Chip id="pill-style-chip" interactive>
      {arrow("backward")}
      <Box
        component="span"
        id="pill-style-name"
        sx={{ width: nameWidth, overflow: "hidden", textOverflow: "ellipsis", textAlign: "center" }}
      >
        {props.styleName}
      </Box>
      {arrow("forward")}
    </Chip>
  );
}

export function PillOverlay() {
  const theme = useTheme();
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

  const accent = theme.palette.primary.main;
  const edge = view.phase === "recording" ? SIGNAL_COLOR : view.phase === "loading" ? accent : IDLE_EDGE_COLOR;
  const glow = view.phase === "idle" ? "none" : `0 0 3px ${edge}`;
  const collapsed = view.typing;
  const pillSize = view.expanded ? PILL : { width: 48, height: 6 };

  return (
    <>
      <RevealMarker sequence={card} />
      <Box
        id="pill-root"
        ref={root}
        data-visible={view.visible}
        data-phase={view.phase}
        data-expanded={view.expanded}
        sx={{
          position: "fixed",
          inset: 0,
          display: "flex",
          flexDirection: "column",
          justifyContent: "flex-end",
          alignItems: "center",
          gap: `${ROW_GAP}px`,
          opacity: view.visible ? 1 : 0,
          transform: view.visible ? "none" : "translateY(8px)",
          transition: "opacity 100ms, transform 100ms",
          pointerEvents: view.visible ? "auto" : "none",
          userSelect: "none",
          fontFamily: theme.typography.fontFamily,
        }}
      >
        {view.translationCode !== null && view.chipsShown && (
          <Chip id="pill-translation-chip" interactive>
            <ButtonBase
              aria-label={intl.formatMessage({ id: "translate", defaultMessage: "Translate" })}
              data-active={view.translationActive}
              onClick={() => request("translation-toggle")}
              sx={{ gap: 0.5, color: "inherit", fontSize: 11 }}
            >
              <TranslateIcon size={12} style={{ color: view.translationActive ? accent : "rgba(255,255,255,0.4)" }} />
              <Box
                component="span"
                sx={{
                  color: view.translationActive ? "#fff" : "rgba(255,255,255,0.4)",
                  textDecoration: view.translationActive ? "none" : "line-through",
                }}
              >
                {view.translationCode}
              </Box>
            </ButtonBase>
          </Chip>
        )}
        {view.chipsShown && (
          <StyleChip
            manual={view.manual}
            arrowsShown={view.arrowsShown}
            tooltip={events.tooltip}
            styleName={view.styleName}
            combo={view.dictateCombo}
            platform={platform}
          />
        )}
        {view.agent && (
          <PillAssistantPanel typing={view.typing} underRow={ROW_GAP + ROW_HEIGHT - panelBottom(view.typing)} />
        )}
        <Box
          // Over the assistant panel's foot the row takes the pointer only
          // where its buttons are.
          sx={{
            position: "relative",
            width: "100%",
            height: ROW_HEIGHT,
            flexShrink: 0,
            ...(view.agent && { pointerEvents: "none", "& > *": { pointerEvents: view.visible ? "auto" : "none" } }),
          }}
          onMouseEnter={() => setPointerOver(true)}
          onMouseLeave={() => setPointerOver(false)}
        >
          <ButtonBase
            id="pill"
            disableRipple
            onClick={() => request(view.agent ? "on-click-agent-talk" : "on-click-dictate")}
            sx={{
              position: "absolute",
              left: "50%",
              bottom: 4,
              width: collapsed ? 0 : pillSize.width,
              height: collapsed ? 0 : pillSize.height,
              opacity: collapsed ? 0 : 1,
              transform: `translateX(-50%) translateY(${view.agent ? -8 : 0}px)`,
              borderRadius: view.expanded ? "16px" : "6px",
              bgcolor: view.expanded ? "rgba(0,0,0,0.92)" : "rgba(0,0,0,0.6)",
              border: `1px solid ${edge}`,
              boxShadow: glow,
              overflow: "hidden",
              color: "rgba(255,255,255,0.9)",
              fontSize: 12,
              transition: "width 150ms, height 150ms, border-radius 150ms, background-color 150ms",
            }}
          >
            {view.expanded &&
              (view.phase === "idle" ? (
                <Message id="click_to_dictate" defaultMessage="Click to dictate" />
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
          </ButtonBase>
          {view.cancelShown && (
            <ButtonBase
              id="pill-cancel"
              aria-label={intl.formatMessage({ id: "cancel", defaultMessage: "Cancel" })}
              onClick={() => request("cancel-dictation")}
              sx={{
                position: "absolute",
                left: `calc(50% + ${PILL.width / 2 - 12}px)`,
                bottom: 4 + PILL.height - 12,
                width: 18,
                height: 18,
                borderRadius: "9px",
                bgcolor: "rgba(40,40,40,0.95)",
                border: "1px solid rgba(255,255,255,0.3)",
                color: "#fff",
              }}
            >
              <CloseIcon size={10} />
            </ButtonBase>
          )}
          {view.typingButtonShown && (
            <ButtonBase
              id="pill-typing"
              aria-label={intl.formatMessage({ id: "type_a_message", defaultMessage: "Type a message..." })}
              onClick={() => request("assistant-enable-type-mode")}
              sx={{
                position: "absolute",
                left: "calc(50% + 68px)",
                bottom: 4,
                width: 32,
                height: 32,
                borderRadius: "16px",
                bgcolor: "rgba(0,0,0,0.92)",
                border: `1px solid ${IDLE_EDGE_COLOR}`,
                color: "#fff",
              }}
            >
              <KeyboardIcon size={16} />
            </ButtonBase>
          )}
        </Box>
      </Box>
    </>
  );
}
