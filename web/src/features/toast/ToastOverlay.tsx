// The toast overlay window's view: one card at the bottom centre, the only
// part of the window that takes pointer input (and, without a compositing
// manager, the only part that shows). The card shown is the store's
// `currentToast`, rendered together with its card number (RevealMarker).
import { useEffect, useMemo, useState } from "react";
import { Box, Button, IconButton, Paper, Typography } from "@mui/material";
import { emit, emitTo, invoke, listen, type UnlistenFn } from "../../bridge";
import { useAppStoreApi } from "../../state/context";
import { ErrorIcon, InfoIcon, CloseIcon } from "../../core/icons";
import { Message, formatMessage } from "../../i18n";
import { OverlayReveal, nativeOverlayCommands } from "../overlay-window/reveal";
import { RevealMarker } from "../overlay-window/RevealMarker";
import { DEFAULT_TOAST_DURATION, TOAST_ACTION_LABELS, TOAST_WINDOW, ToastController, isToastAction, type ToastRecord } from "./toast";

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
  const [shown, setShown] = useState<{ toast: ToastRecord | null; card: number } | null>(null);
  // The card whose time runs: its progress bar moves from then on.
  const [timed, setTimed] = useState<string | null>(null);
  const controller = useMemo(() => {
    const reveal = new OverlayReveal(nativeOverlayCommands(TOAST_WINDOW));
    return new ToastController(
      nativeWindowControl(),
      reveal,
      (current) => {
        setShown({ toast: current, card: reveal.sequence });
        store.setState((draft) => {
          draft.currentToast = current;
        });
      },
      (toast) => setTimed(toast.id),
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
  if (!toast) return marker;
  const isError = toast.toastType === "error";
  const duration = toast.duration ?? DEFAULT_TOAST_DURATION;
  return (
    <>
      {marker}
      <Box sx={{ position: "fixed", left: 0, right: 0, bottom: 8, display: "flex", justifyContent: "center" }}>
        <Paper
          key={toast.id}
          id="toast-card"
          data-toast-id={toast.id}
          elevation={8}
          sx={{ width: 334, position: "relative", overflow: "hidden", p: 1.5, pr: 4 }}
        >
          <Box sx={{ display: "flex", alignItems: "center", gap: 0.75, minWidth: 0 }}>
            <Box component="span" sx={{ display: "inline-flex", color: isError ? "error.main" : "primary.main" }} data-role="toast-icon">
              {isError ? <ErrorIcon size={16} /> : <InfoIcon size={16} />}
            </Box>
            <Typography noWrap fontWeight="bold" color={isError ? "error" : "text.primary"} id="toast-title" sx={{ minWidth: 0 }}>
              {toast.title}
            </Typography>
          </Box>
          <Typography variant="body2" sx={{ display: "-webkit-box", WebkitLineClamp: 3, WebkitBoxOrient: "vertical", overflow: "hidden" }}>
            {toast.message}
          </Typography>
          {isToastAction(toast.action) && (
            <Button
              size="small"
              onClick={() => {
                const action = toast.action;
                controller.dismiss();
                emitTo("main", "toast-action", { action }).catch((error) => console.warn("toast-action failed:", error));
              }}
            >
              <Message {...TOAST_ACTION_LABELS[toast.action]} />
            </Button>
          )}
          <IconButton
            aria-label={formatMessage({ id: "close", defaultMessage: "Close" })}
            size="small"
            sx={{ position: "absolute", top: 6, right: 6 }}
            onClick={() => controller.dismiss()}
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
              animationPlayState: timed === toast.id ? "running" : "paused",
              "@keyframes toast-progress": { from: { width: "100%" }, to: { width: "0%" } },
            }}
          />
        </Paper>
      </Box>
    </>
  );
}
