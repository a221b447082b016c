// The main window's notice line: the latest snackbar message at the bottom
// centre, shown again whenever the counter grows, closed by its button or
// its time, never by a click elsewhere.
import { useEffect, useState } from "react";
import { Alert, Snackbar } from "@mui/material";
import { useAppState } from "../state/context";

export function alertSeverity(mode: string): "error" | "success" | "info" {
  return mode === "error" ? "error" : mode === "success" ? "success" : "info";
}

export function SnackbarHost() {
  const counter = useAppState((s) => s.snackbarCounter);
  const message = useAppState((s) => s.snackbarMessage);
  const mode = useAppState((s) => s.snackbarMode);
  const duration = useAppState((s) => s.snackbarDuration);
  const [open, setOpen] = useState(false);
  useEffect(() => setOpen(counter > 0), [counter]);
  return (
    <Snackbar
      key={counter}
      open={open}
      autoHideDuration={duration}
      anchorOrigin={{ vertical: "bottom", horizontal: "center" }}
      onClose={(_event, reason) => {
        if (reason !== "clickaway") setOpen(false);
      }}
    >
      <Alert
        id="snackbar"
        severity={alertSeverity(mode)}
        color={mode === "error" || mode === "success" ? undefined : "info"}
        variant="filled"
        onClose={() => setOpen(false)}
      >
        {message}
      </Alert>
    </Snackbar>
  );
}
