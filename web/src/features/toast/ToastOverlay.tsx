// The toast overlay window's view: one card at the bottom centre, the only
// part of the window that takes pointer input (and, without a compositing
// manager, the only part that shows). The card shown is the store's
// `currentToast`, rendered together with its card number (RevealMarker).
// It is drawn with plain elements and its own stylesheet (toast.css), in the
// look of the component library's raised card and buttons.
import { useEffect, useMemo, useState, type ReactNode } from "react";
import { emit, emitTo, invoke, listen, type UnlistenFn } from "../../bridge";
import { useAppStoreApi } from "../../state/context";
import { ErrorIcon, InfoIcon, CloseIcon } from "../../core/icons";
import { Message, formatMessage } from "../../i18n";
import { OverlayReveal, nativeOverlayCommands } from "../overlay-window/reveal";
import { RevealMarker } from "../overlay-window/RevealMarker";
import { RippleButton } from "../overlay-window/RippleButton";
import { useOverlayColors } from "../overlay-window/theme";
import "./toast.css";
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
  useOverlayColors();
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
    <div className={faint ? "toast-place toast-place-faint" : "toast-place"} aria-hidden={faint || undefined}>
      {children}
    </div>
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
  const kind = isError ? "toast-error" : "toast-info";
  return (
    <div
      id={real ? "toast-card" : undefined}
      data-toast-id={toast.id}
      // A card is revealed at rest, whole from its first frame: without a
      // compositing manager the window is cut to the card's outline, and a
      // card moving in would outrun its cut for a frame now and then,
      // showing black where its window is transparent.
      className={`toast-card ${kind}`}
      style={leaving ? { animation: `toast-leave ${LEAVE_MS}ms ease-in forwards` } : undefined}
    >
      <div className="toast-head">
        <span className="toast-icon" data-role="toast-icon">
          {isError ? <ErrorIcon size={16} /> : <InfoIcon size={16} />}
        </span>
        <p className="toast-title" id={real ? "toast-title" : undefined}>
          {toast.title}
        </p>
      </div>
      <p className="toast-message">{toast.message}</p>
      {action && (
        <RippleButton focusRipple className="toast-action" onClick={() => onAction(action)}>
          <Message {...TOAST_ACTION_LABELS[action]} />
        </RippleButton>
      )}
      <RippleButton
        focusRipple
        centerRipple
        aria-label={formatMessage({ id: "close", defaultMessage: "Close" })}
        className="toast-close"
        onClick={onClose}
      >
        <CloseIcon size={16} />
      </RippleButton>
      <div
        className="toast-progress"
        style={{ animationDuration: `${duration}ms`, animationPlayState: running ? "running" : "paused" }}
      />
    </div>
  );
}
