// A test's or a request's outcome shown in place: the worded sentence, and
// for a failure the raw cause behind a "Details" disclosure.
import { useState } from "react";
import { Alert, Box, Button, Collapse, Typography } from "@mui/material";
import { Message } from "../../i18n";
import { M } from "./messages";

export function OutcomeNotice({ text, mode, detail }: { text: string; mode: "success" | "error" | "info"; detail?: string }) {
  const [open, setOpen] = useState(false);
  return (
    <Alert
      severity={mode}
      data-testid="outcome-notice"
      action={
        detail ? (
          <Button color="inherit" size="small" onClick={() => setOpen((value) => !value)} aria-expanded={open}>
            <Message {...M.details} />
          </Button>
        ) : undefined
      }
    >
      <Typography variant="body2">{text}</Typography>
      {detail && (
        <Collapse in={open}>
          <Box component="pre" data-testid="outcome-detail" sx={{ m: 0, mt: 1, whiteSpace: "pre-wrap", wordBreak: "break-word", fontSize: 12 }}>
            {detail}
          </Box>
        </Collapse>
      )}
    </Alert>
  );
}
