// The view-bound form of subscribeBound: subscribes while the view is
// mounted, calls the latest render's handler and shows what it throws in the
// window's notice.
import { useEffect, useRef } from "react";
import { subscribeBound, type Subscribe } from "../core/subscription";
import { showError } from "../core/snackbar";
import { useAppStoreApi } from "./context";

export function useListen<T>(event: string, handler: (payload: T) => unknown, subscribe?: Subscribe): void {
  const store = useAppStoreApi();
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(
    () => subscribeBound<T>(event, () => latest.current, (error) => showError(store, error), subscribe),
    [event, store, subscribe],
  );
}
