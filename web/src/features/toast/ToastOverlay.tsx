// The toast overlay window's view: one card at the bottom centre, the only
// part of the window that takes pointer input (and, without a compositing
// manager, the only part that shows). The card shown is the store's
// `currentToast`, rendered together with its card number (RevealMarker).
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { Box, Button, IconButton, Paper, Typography } from "@mui/material";
import { emit, emitTo, invoke, listen, type UnlistenFn } from "../../bridge";
import { useAppStoreApi } from "../../state/context";
import { ErrorIcon, InfoIcon, CloseIcon } from "../../core/icons";
import { Message, formatMessage } from "../../i18n";
import { OverlayReveal, nativeOverlayCommands } from "../overlay-window/reveal";
import { RevealMarker } from "../overlay-window/RevealMarker";
import { DEFAULT_TOAST_DURATION, LEAVE_MS, TOAST_ACTION_LABELS, TOAST_WINDOW, ToastController, isToastAction, type ToastAction, type ToastRecord } from "./toast";

function nativeWindowControl() {
  return {
    setClickThrough(clickThrough: boolean) {
      invoke("set_toast_overlay_click_through", { clickThrough }).catch((error) =>
        console.warn("set_toast_overlay_click_through failed:", error),
      );
    },
    setVisible(visible: boolean) {
      invoke("set_overlay_window_visible", { label: TOAST_WINDOW, visible }).catch((error) =>
        console.warn("set_overlay_window_visible failed:", error),
      );
    },
  };
}

export function ToastOverlay() {
  const store = useAppStoreApi();
  // The card and the number it is marked with change in one render, so no
  // frame pairs a card with another card's number.
  const [shown, setShown] = useState<{ toast: ToastRecord | null; card: number; leaving: boolean } | null>(null);
  // The card whose time runs: its progress bar moves from then on.
  const [timed, setTimed] = useState<string | null>(null);
  // The page's first frame with a card in it is being drawn.
  const [warming, setWarming] = useState(false);
  const controller = useMemo(() => {
    const reveal = new OverlayReveal(nativeOverlayCommands(TOAST_WINDOW));
    return new ToastController(
      nativeWindowControl(),
      reveal,
      (current, leaving = false) => {
        setShown({ toast: current, card: reveal.sequence, leaving });
        store.setState((draft) => {
          draft.currentToast = leaving ? null : current;
        });
        // Its time is over (or it was closed): "main" need not send it again.
        if (leaving && current !== null)
          emitTo("main", "toast_ended", { id: current.id }).catch((error) => console.warn("toast_ended failed:", error));
      },
      (toast) => setTimed(toast.id),
      setWarming,
    );
  }, [store]);

  useEffect(() => {
    for (const element of [document.documentElement, document.body]) {
      element.style.background = "transparent";
      element.style.margin = "0";
    }
    controller.start();
    const subscriptions: Promise<UnlistenFn>[] = [
      listen<{ toast: ToastRecord }>("toast", ({ payload }) => controller.show(payload.toast)),
      listen("dismiss-toast", () => controller.dismiss()),
    ];
    Promise.all(subscriptions)
      .then(() => {
        // Cards sent from here on are heard.
        document.documentElement.dataset.overlayReady = "true";
        return emit("overlay_ready", { windowLabel: TOAST_WINDOW });
      })
      .catch((error) => console.warn("toast overlay start failed:", error));
    return () => {
      controller.stop();
      for (const subscription of subscriptions) void subscription.then((unlisten) => unlisten(), () => undefined);
    };
  }, [controller]);

  const toast = shown?.toast;
  const marker = shown && <RevealMarker sequence={shown.card} />;
  if (!toast) {
    // The first frame drawn with a card in it is the slow one, so the page
    // draws one at start: a sample card too faint to show or to count as
    // painted, in the concealed window.
    return (
      <>
        {marker}
        {warming && (
          <CardPlace faint>
            <ToastCard toast={WARM_UP_TOAST} leaving={false} running={false} onClose={() => undefined} onAction={() => undefined} />
          </CardPlace>
        )}
      </>
    );
  }
  return (
    <>
      {marker}
      <CardPlace>
        <ToastCard
          key={toast.id}
          toast={toast}
          leaving={shown.leaving}
          running={timed === toast.id}
          onClose={() => controller.dismiss()}
          onAction={(action) => {
            controller.dismiss();
            emitTo("main", "toast-action", { action }).catch((error) => console.warn("toast-action failed:", error));
          }}
        />
      </CardPlace>
    </>
  );
}

const WARM_UP_TOAST: ToastRecord = { id: "warm-up", title: "Lorvo", message: "Lorvo", toastType: "error", action: "surface_window" };

// The card's place: 8 px above the bottom of the window, centred.
function CardPlace({ faint = false, children }: { faint?: boolean; children: ReactNode }) {
  return (
    <Box
      sx={{ position: "fixed", left: 0, right: 0, bottom: 8, display: "flex", justifyContent: "center", ...(faint && { opacity: 0.004, pointerEvents: "none" }) }}
      aria-hidden={faint || undefined}
    >
      {children}
    </Box>
  );
}

interface ToastCardProps {
  toast: ToastRecord;
  // The card ended and is drawn leaving.
  leaving: boolean;
  // The card is on screen and its time runs: its progress bar moves.
  running: boolean;
  onClose: () => void;
  onAction: (action: ToastAction) => void;
}

export function ToastCard({ toast, leaving, running, onClose, onAction }: ToastCardProps) {
  const isError = toast.toastType === "error";
  const duration = toast.duration ?? DEFAULT_TOAST_DURATION;
  const action = isToastAction(toast.action) ? toast.action : null;
  const real = toast.id !== WARM_UP_TOAST.id;
  return (
    <Paper
      id={real ? "toast-card" : undefined}
      data-toast-id={toast.id}
      elevation={8}
      sx={{
        width: 334,
        position: "relative",
        overflow: "hidden",
        p: 1.5,
        pr: 4,
        // A card is revealed at rest, whole from its first frame: without a
        // compositing manager the window is cut to the card's outline, and a
        // card moving in would outrun its cut for a frame now and then,
        // showing black where its window is transparent.
        ...(leaving ? { animation: `toast-leave ${LEAVE_MS}ms ease-in forwards` } : {}),
        "@keyframes toast-leave": { to: { transform: "translateY(10%) scale(0.95)", opacity: 0 } },
      }}
    >
      <Box sx={{ display: "flex", alignItems: "center", gap: 0.75, minWidth: 0 }}>
        <Box component="span" sx={{ display: "inline-flex", color: isError ? "error.main" : "primary.main" }} data-role="toast-icon">
          {isError ? <ErrorIcon size={16} /> : <InfoIcon size={16} />}
        </Box>
        <Typography noWrap fontWeight="bold" color={isError ? "error" : "text.primary"} id={real ? "toast-title" : undefined} sx={{ minWidth: 0 }}>
          {toast.title}
        </Typography>
      </Box>
      <Typography variant="body2" sx={{ display: "-webkit-box", WebkitLineClamp: 4, WebkitBoxOrient: "vertical", overflow: "hidden" }}>
        {toast.message}
      </Typography>
      {action && (
        <Button size="small" onClick={() => onAction(action)}>
          <Message {...TOAST_ACTION_LABELS[action]} />
        </Button>
      )}
      <IconButton
        aria-label={formatMessage({ id: "close", defaultMessage: "Close" })}
        size="small"
        sx={{ position: "absolute", top: 6, right: 6 }}
        onClick={onClose}
      >
        <CloseIcon size={16} />
      </IconButton>
      <Box
        sx={{
          position: "absolute",
          left: 0,
          bottom: 0,
          height: 4,
          bgcolor: isError ? "error.main" : "primary.main",
          animation: `toast-progress ${duration}ms linear forwards`,
          animationPlayState: running ? "running" : "paused",
          "@keyframes toast-progress": { from: { width: "100%" }, to: { width: "0%" } },
        }}
      />
    </Paper>
  );
}
