// The update dialog, mounted by the application root and open while the
// flow says so: what is on offer, the release notes, the download's
// progress, the error of the last attempt, "Later" and "Update". While the
// download or install runs it cannot be closed.
import { Box, Button, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, LinearProgress, Stack, Typography } from "@mui/material";
import { useIntl } from "react-intl";
import Markdown from "react-markdown";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import type { UpdaterState } from "../../state/store";
import { isBusy, progressLine, releaseDateValue } from "./logic";
import { updateFlowFor } from "./flow";
import { updateFailureText } from "./errors";
import { OutcomeNotice } from "../llm-keys/TestOutcome";

function Offer({ state }: { state: UpdaterState }) {
  const intl = useIntl();
  const label = state.availableVersion
    ? intl.formatMessage({ id: "razuva_version", defaultMessage: "Lorvo {version}" }, { version: state.availableVersion })
    : intl.formatMessage({ id: "a_razuva_update", defaultMessage: "A Lorvo update" });
  const current = state.currentVersion ?? intl.formatMessage({ id: "unknown", defaultMessage: "unknown" });
  const released = releaseDateValue(state.releaseDate);
  return (
    <Stack spacing={1}>
      <Typography variant="body1" data-testid="update-label">
        <Message id="label_is_ready_to_install" defaultMessage="{label} is ready to install." values={{ label }} />
      </Typography>
      <Typography variant="body2" color="text.secondary">
        <Message
          id="you_re_currently_on_version_version_the_app_will_restart_aft"
          defaultMessage="You're currently on version {version}. The app will restart after the update finishes."
          values={{ version: current }}
        />
      </Typography>
      {released && (
        <Typography variant="body2" color="text.secondary" data-testid="update-released">
          <Message
            id="released_on_date"
            defaultMessage="Released on {date}"
            values={{ date: intl.formatDate(released, { dateStyle: "medium", timeStyle: "short" }) }}
          />
        </Typography>
      )}
    </Stack>
  );
}

function Notes({ notes }: { notes: string }) {
  return (
    <Box data-testid="update-notes">
      <Typography variant="subtitle2">
        <Message id="what_s_new" defaultMessage="What's new" />
      </Typography>
      <Box sx={{ typography: "body2", "& p": { my: 0.5 } }}>
        <Markdown>{notes}</Markdown>
      </Box>
    </Box>
  );
}

function Progress({ state }: { state: UpdaterState }) {
  const line = progressLine(state);
  const percent = state.downloadProgress === null ? null : Math.round(state.downloadProgress * 100);
  return (
    <Stack spacing={0.5} data-testid="update-progress">
      <LinearProgress variant={percent === null ? "indeterminate" : "determinate"} value={percent ?? undefined} />
      <Typography variant="body2">
        {state.status === "installing" ? (
          <Message id="installing_update" defaultMessage="Installing update..." />
        ) : (
          <Message id="downloading_update" defaultMessage="Downloading update..." />
        )}
      </Typography>
      {line && (
        <Typography variant="caption" color="text.secondary" data-testid="update-bytes">
          {line.percent === null ? (
            <Message id="downloaded_of_total" defaultMessage="{downloaded} of {total}" values={line} />
          ) : (
            <Message id="downloaded_of_total_percent" defaultMessage="{downloaded} of {total} ({percent}%)" values={line} />
          )}
        </Typography>
      )}
    </Stack>
  );
}

export function UpdateDialog() {
  const store = useAppStoreApi();
  const intl = useIntl();
  const state = useAppState((s) => s.updater);
  const flow = updateFlowFor(store);
  const busy = isBusy(state);
  const later = () => {
    if (!busy) flow.dismiss();
  };
  const working = state.status === "downloading" || state.status === "installing";
  return (
    <Dialog open={state.dialogOpen} onClose={later} disableEscapeKeyDown={busy} PaperProps={{ sx: { width: 480 } }} data-testid="update-dialog">
      <DialogTitle>
        <Message id="update_available" defaultMessage="Update available" />
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Offer state={state} />
          {state.requiresManualInstall && (
            <Box data-testid="update-manual">
              <OutcomeNotice
                mode="info"
                text={intl.formatMessage({
                  id: "this_copy_cannot_update_itself",
                  defaultMessage:
                    "This copy of Lorvo is installed in a folder it cannot change, so it cannot update itself. Update it the way you installed it, for example with your package manager.",
                })}
              />
            </Box>
          )}
          {state.releaseNotes && <Notes notes={state.releaseNotes} />}
          {working && <Progress state={state} />}
          {state.status === "installing" && (
            <Typography variant="body2">
              <Message
                id="installation_in_progress_razuva_may_restart_automatically_wh"
                defaultMessage="Installation in progress. Lorvo may restart automatically when finished."
              />
            </Typography>
          )}
          {state.status === "error" && state.errorMessage && (
            <Box data-testid="update-error">
              <OutcomeNotice mode="error" text={updateFailureText(state.errorMessage)} detail={state.errorMessage} />
            </Box>
          )}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={later} disabled={busy}>
          <Message id="later" defaultMessage="Later" />
        </Button>
        <Button
          variant="contained"
          onClick={() => void flow.installUpdate()}
          disabled={busy || state.requiresManualInstall}
          startIcon={busy ? <CircularProgress size={16} /> : undefined}
        >
          <Message id="update" defaultMessage="Update" />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
