// The "About" dialog of the settings page: the logo, the product name, the
// version, what the application is, "Check for updates", "Open logs" and,
// when the build names one, a link to the source code. Opened by the settings page itself (no
// store flag).
import { useState } from "react";
import { Box, Button, CircularProgress, Dialog, DialogActions, DialogContent, Stack, Typography } from "@mui/material";
import { logger, opener } from "../../bridge";
import { errorText } from "../../core/snackbar";
import { Message } from "../../i18n";
import { openLogFolder } from "./logs";
import { useAppVersion } from "./version";
import { useAppStoreApi } from "../../state/context";
import type { AppStore } from "../../state/store";
import { updateFlowFor } from "../updater";

export type AboutCheckOutcome = "up-to-date" | "update" | "nothing";

// "Up to date" only when the check completed and found nothing; a failed
// check is logged and shows nothing.
export async function runAboutCheck(store: AppStore): Promise<AboutCheckOutcome> {
  const ready = await updateFlowFor(store).checkForUpdate();
  if (ready) return "update";
  const { status, errorMessage } = store.getState().updater;
  if (status === "idle") return "up-to-date";
  if (status === "error") logger.warning(`Update check failed: ${errorMessage ?? "unknown error"}`);
  return "nothing";
}

function CheckForUpdates() {
  const store = useAppStoreApi();
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const check = async () => {
    setChecking(true);
    setUpToDate(false);
    try {
      setUpToDate((await runAboutCheck(store)) === "up-to-date");
    } finally {
      setChecking(false);
    }
  };
  return (
    <>
      <Button
        variant="outlined"
        disabled={checking}
        onClick={() => void check()}
        startIcon={checking ? <CircularProgress size={14} /> : undefined}
      >
        <Message id="check_for_updates" defaultMessage="Check for updates" />
      </Button>
      {upToDate && (
        <Typography variant="body2" color="text.secondary" sx={{ alignSelf: "center" }} data-testid="about-up-to-date">
          <Message id="up_to_date" defaultMessage="Up to date" />
        </Typography>
      )}
    </>
  );
}

// The project's source page: a build setting (VITE_LORVO_SOURCE_CODE_URL),
// empty when the build names none, which hides the button.
export const SOURCE_CODE_URL: string = (import.meta.env.VITE_LORVO_SOURCE_CODE_URL as string | undefined) ?? "";

async function openSourceCode(url: string): Promise<void> {
  try {
    await opener.openUrl(url);
  } catch (error) {
    logger.warning(`Could not open the source code page: ${errorText(error)}`);
  }
}

export interface AboutDialogProps {
  open: boolean;
  onClose(): void;
  // The source page; the build setting unless given.
  sourceCodeUrl?: string;
}

function AboutContent({ sourceCodeUrl }: { sourceCodeUrl: string }) {
  const version = useAppVersion(true);
  return (
    <Stack spacing={2} alignItems="center" sx={{ textAlign: "center", pt: 1 }}>
      <Box component="img" src="/app-icon.svg" alt="" sx={{ width: 64, height: 64 }} />
      <Typography variant="h6">Lorvo</Typography>
      <Typography variant="body2" color="text.secondary" data-testid="about-version">
        {version === null ? (
          <Message id="reading_version" defaultMessage="Reading version…" />
        ) : (
          <Message id="v_version" defaultMessage="v{version}" values={{ version }} />
        )}
      </Typography>
      <Typography variant="body2">
        <Message
          id="voice_typing_hold_the_hotkey_talk_and_the_text_lands_in_what"
          defaultMessage="Voice typing. Hold the hotkey, talk, and the text lands in whatever you were working in — written the way you would have written it."
        />
      </Typography>
      <Typography variant="body2">
        <Message
          id="speech_and_rewriting_run_wherever_you_point_them_on_this_mac"
          defaultMessage="Speech and rewriting run wherever you point them — on this machine, or through your own API keys. Nothing goes to a service of ours, because there isn't one."
        />
      </Typography>
      <Stack direction="row" spacing={1} flexWrap="wrap" justifyContent="center">
        <CheckForUpdates />
        <Button variant="outlined" onClick={() => void openLogFolder()}>
          <Message id="open_logs" defaultMessage="Open logs" />
        </Button>
        {sourceCodeUrl !== "" && (
          <Button variant="outlined" onClick={() => void openSourceCode(sourceCodeUrl)}>
            <Message id="source_code" defaultMessage="Source code" />
          </Button>
        )}
      </Stack>
    </Stack>
  );
}

export function AboutDialog({ open, onClose, sourceCodeUrl = SOURCE_CODE_URL }: AboutDialogProps) {
  return (
    <Dialog open={open} onClose={onClose} PaperProps={{ sx: { width: 440 } }}>
      <DialogContent>{open && <AboutContent sourceCodeUrl={sourceCodeUrl} />}</DialogContent>
      <DialogActions>
        <Button onClick={onClose}>
          <Message id="close" defaultMessage="Close" />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
