// The main window: the title-bar synchroniser, the snackbar host and the
// application root, which starts the window's hooks and shows a progress
// indicator until the start-up gate opens, then the router.
import { useEffect, useMemo } from "react";
import { Box, CircularProgress } from "@mui/material";
import { RouterProvider, createHashRouter } from "react-router-dom";
import { currentPlatform } from "../core/platform";
import { useAppState, useAppStoreApi } from "../state/context";
import { Centred } from "./RootLayout";
import { SnackbarHost } from "./SnackbarHost";
import { mainRoutes } from "./routes";
import { installSettingsShortcut } from "./shortcuts";
import { startMainWindow } from "./start";
import { startTitleBarSync } from "./title-bar";

function TitleBarSync() {
  const colorTheme = useAppState((s) => s.colorTheme);
  useEffect(() => startTitleBarSync(colorTheme), [colorTheme]);
  return null;
}

function AppRoot() {
  const store = useAppStoreApi();
  const initialized = useAppState((s) => s.initialized);
  const router = useMemo(() => createHashRouter(mainRoutes()), []);
  useEffect(() => startMainWindow(store), [store]);
  useEffect(
    () =>
      installSettingsShortcut(
        window,
        currentPlatform(),
        () => router.state.location.pathname,
        (path) => void router.navigate(path),
      ),
    [router],
  );
  return (
    <Box sx={{ width: "100vw", height: "100vh", overflow: "hidden" }}>
      {initialized ? (
        <RouterProvider router={router} />
      ) : (
        <Centred>
          <CircularProgress />
        </Centred>
      )}
    </Box>
  );
}

export function MainView() {
  return (
    <>
      <TitleBarSync />
      <SnackbarHost />
      <AppRoot />
    </>
  );
}
