// Mounted for every route: the permission poll, the page inside an error
// boundary and a loading fallback, and the settings dialogs.
import { Component, Fragment, Suspense, useEffect, type ErrorInfo, type ReactNode } from "react";
import { Box, CircularProgress, Typography } from "@mui/material";
import { Outlet } from "react-router-dom";
import { MOUNTED_DIALOGS } from "./dialogs";
import { logger } from "../bridge";
import { startPermissionPoll } from "../features/permissions/permissions";
import { Message } from "../i18n";
import { useAppStoreApi } from "../state/context";

class PageErrorBoundary extends Component<{ children: ReactNode }, { error: Error | null }> {
  state = { error: null as Error | null };

  static getDerivedStateFromError(error: Error) {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    logger.error("Page failed to render:", error, info.componentStack ?? "");
  }

  render() {
    if (!this.state.error) return this.props.children;
    return (
      <Box sx={{ p: 3 }} role="alert">
        <Typography variant="h6">
          <Message id="something_went_wrong" defaultMessage="Something went wrong:" />
        </Typography>
        <pre style={{ whiteSpace: "pre-wrap" }}>{this.state.error.message}</pre>
      </Box>
    );
  }
}

export function Centred({ children }: { children: ReactNode }) {
  return <Box sx={{ height: "100%", display: "flex", alignItems: "center", justifyContent: "center" }}>{children}</Box>;
}

export function RootLayout() {
  const store = useAppStoreApi();
  useEffect(() => startPermissionPoll(store), [store]);
  return (
    <PageErrorBoundary>
      <Suspense
        fallback={
          <Centred>
            <CircularProgress />
          </Centred>
        }
      >
        <Outlet />
      </Suspense>
      {MOUNTED_DIALOGS.map((dialog, index) => (
        <Fragment key={dialog.flag ?? index}>{dialog.element}</Fragment>
      ))}
    </PageErrorBoundary>
  );
}
