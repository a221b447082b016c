// The first screen: shows that the native side answers, with the product
// name, its version and the platform's hotkey strategy, each asked of the
// native side.
import { useEffect, useState } from "react";
import { Box, CircularProgress, Stack, Typography } from "@mui/material";
import { app, attachConsole, invoke, logger } from "./bridge";

type Status =
  | { state: "loading" }
  | { state: "ready"; name: string; version: string; strategy: string }
  | { state: "error"; message: string };

export function App() {
  const [status, setStatus] = useState<Status>({ state: "loading" });

  useEffect(() => {
    let cancelled = false;
    const detach = attachConsole().catch(() => () => undefined);
    Promise.all([app.getName(), app.getVersion(), invoke<string>("get_hotkey_strategy")])
      .then(([name, version, strategy]) => {
        if (cancelled) return;
        setStatus({ state: "ready", name, version, strategy });
        logger.info("App fully initialized");
      })
      .catch((error: unknown) => {
        if (!cancelled) setStatus({ state: "error", message: String(error) });
      });
    return () => {
      cancelled = true;
      void detach.then((unlisten) => unlisten());
    };
  }, []);

  return (
    <Box sx={{ height: "100vh", display: "flex", alignItems: "center", justifyContent: "center" }}>
      {status.state === "loading" && <CircularProgress />}
      {status.state === "ready" && (
        <Stack spacing={1} alignItems="center" id="native-status" data-state="ready">
          <Typography variant="h4">{status.name}</Typography>
          <Typography variant="body2" color="text.secondary">
            v{status.version}
          </Typography>
          <Typography variant="body1">
            Hotkeys: <span id="hotkey-strategy">{status.strategy}</span>
          </Typography>
        </Stack>
      )}
      {status.state === "error" && (
        <Typography color="error" id="native-status" data-state="error">
          {status.message}
        </Typography>
      )}
    </Box>
  );
}
