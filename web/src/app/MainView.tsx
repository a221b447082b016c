// The main window: start-up hooks, the window events it reacts to, the gate
// that holds the interface back until the user is loaded, and the router.
import { useEffect, useMemo, useState } from "react";
import { Box, CircularProgress, Divider, List, ListItemButton, ListItemText, Typography } from "@mui/material";
import { Navigate, Outlet, RouterProvider, createHashRouter, useLocation, useNavigate } from "react-router-dom";
import { app, attachConsole, emitTo, invoke, listen, logger, type UnlistenFn } from "../bridge";
import { useAppState, useAppStoreApi } from "../state/context";
import { applyOverlayPhase, applyRecordingLevels, type AppStore } from "../state/store";
import { loadInitialData } from "../data/initial-load";
import { OverlaySync } from "../features/overlay-sync/sync";
import { startDictation } from "../features/dictation/start";
import { startTranscription } from "../features/transcription";

function surfaceMainWindow(): void {
  invoke("surface_main_window").catch((error) => console.warn("surface_main_window failed:", error));
}

function startMainWindow(store: AppStore): () => void {
  const set = store.setState;
  const stops: (() => void)[] = [];
  const subscriptions: Promise<UnlistenFn>[] = [];
  const on = <T,>(event: string, handler: (payload: T) => void) =>
    subscriptions.push(listen<T>(event, ({ payload }) => handler(payload)));

  attachConsole().then((detach) => stops.push(detach), () => undefined);
  stops.push(startDictation(store));
  stops.push(startTranscription(store));

  Promise.all([
    invoke<string>("get_hotkey_strategy"),
    invoke<boolean>("supports_app_detection"),
    invoke<boolean>("supports_paste_keybinds"),
  ])
    .then(([strategy, appDetection, pasteKeybinds]) =>
      set((d) => {
        d.hotkeyStrategy = strategy;
        d.supportsAppDetection = appDetection;
        d.supportsPasteKeybinds = pasteKeybinds;
      }),
    )
    .catch((error) => logger.warning(`Failed to read platform capabilities: ${error}`));

  const sync = new OverlaySync(store.getState, (label, payload) => emitTo(label, "overlay_sync", payload));
  sync.noteChange();
  stops.push(store.subscribe(() => sync.noteChange()));

  on<{ phase: string }>("overlay_phase", (p) => set((d) => applyOverlayPhase(d, p.phase)));
  on<{ levels: unknown }>("recording_level", (p) => set((d) => applyRecordingLevels(d, p.levels)));
  on<{ keys: string[] }>("keys_held", (p) => {
    if (JSON.stringify(store.getState().keysHeld) !== JSON.stringify(p.keys)) set((d) => void (d.keysHeld = p.keys));
  });
  on<{ windowLabel: unknown }>("overlay_ready", (p) => sync.overlayReady(p?.windowLabel));
  on<{ action: string }>("toast-action", (p) => {
    if (p.action === "surface_window") surfaceMainWindow();
  });

  // There is no account: the sign-in state is signed out at once. The data
  // step loads the user; the gate opens when it is done.
  logger.info("Auth state changed (uid=none)");
  loadInitialData(store)
    .catch((error) => logger.error(`Failed to refresh user: ${error}`))
    .finally(() => {
      if (!store.getState().initialized) {
        set((d) => void (d.initialized = true));
        logger.info("App fully initialized");
      }
    });

  return () => {
    stops.forEach((stop) => stop());
    subscriptions.forEach((s) => void s.then((unlisten) => unlisten(), () => undefined));
  };
}

const NAVIGATION = [{ label: "Home", path: "/dashboard" }];

function DashboardLayout() {
  const location = useLocation();
  const navigate = useNavigate();
  const strategy = useAppState((s) => s.hotkeyStrategy);
  const [version, setVersion] = useState("");
  useEffect(() => {
    app.getVersion().then(setVersion, () => undefined);
  }, []);
  return (
    <Box sx={{ display: "flex", height: "100%" }} id="dashboard">
      <List sx={{ width: 224, display: { xs: "none", sm: "block" } }}>
        {NAVIGATION.map((entry) => (
          <ListItemButton key={entry.path} selected={location.pathname === entry.path} onClick={() => navigate(entry.path)}>
            <ListItemText primary={entry.label} />
          </ListItemButton>
        ))}
        <Divider />
      </List>
      <Box sx={{ flex: 1, overflowY: "auto" }}>
        <Outlet />
      </Box>
      <Typography variant="caption" sx={{ position: "fixed", left: 8, bottom: 4 }} color="text.secondary">
        {version ? `v${version}` : ""} · Hotkeys: <span id="hotkey-strategy">{strategy ?? ""}</span>
      </Typography>
    </Box>
  );
}

function RouteError() {
  const navigate = useNavigate();
  return (
    <Box sx={{ p: 4 }}>
      <Typography variant="h5">404 - page not found</Typography>
      <ListItemButton onClick={() => navigate("/")}>Return home</ListItemButton>
    </Box>
  );
}

export function MainView() {
  const store = useAppStoreApi();
  const initialized = useAppState((s) => s.initialized);
  useEffect(() => startMainWindow(store), [store]);
  const router = useMemo(
    () =>
      createHashRouter([
        {
          path: "/",
          errorElement: <RouteError />,
          children: [
            { index: true, element: <Navigate to="/dashboard" replace /> },
            { path: "dashboard", element: <DashboardLayout />, children: [{ index: true, element: <Box id="home" /> }] },
          ],
        },
      ]),
    [],
  );
  return (
    <Box sx={{ width: "100vw", height: "100vh", overflow: "hidden" }}>
      {initialized ? (
        <RouterProvider router={router} />
      ) : (
        <Box sx={{ height: "100%", display: "flex", alignItems: "center", justifyContent: "center" }}>
          <CircularProgress />
        </Box>
      )}
    </Box>
  );
}
