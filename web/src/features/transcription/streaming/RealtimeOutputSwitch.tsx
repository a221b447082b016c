// The "Real-time output" switch of the transcription settings: whether the
// segments a streaming service finishes are inserted while the user speaks.
// It writes straight through the preferences writer, which shows the failure
// text and puts the stored value back when the save fails.
import { FormControlLabel, Stack, Switch, Typography } from "@mui/material";
import { updatePreferences } from "../../../state/user-sync";
import { formatMessage, Message } from "../../../i18n";
import { useAppState, useAppStoreApi } from "../../../state/context";
import type { AppStore } from "../../../state/store";

export function saveRealtimeOutput(store: AppStore, enabled: boolean): Promise<unknown> {
  return updatePreferences(
    store,
    (prefs) => void (prefs.realtimeOutputEnabled = enabled),
    formatMessage({
      id: "failed_to_save_real_time_output_preference_please_try_again",
      defaultMessage: "Failed to save real-time output preference. Please try again.",
    }),
  );
}

export function RealtimeOutputSwitch() {
  const store = useAppStoreApi();
  const checked = useAppState((s) => s.userPrefs?.realtimeOutputEnabled === true);
  return (
    <Stack data-setting="realtime-output">
      <FormControlLabel
        control={
          <Switch
            checked={checked}
            onChange={(event) => void saveRealtimeOutput(store, event.target.checked).catch(() => undefined)}
          />
        }
        label={<Message id="real_time_output" defaultMessage="Real-time output" />}
      />
      <Typography variant="body2" color="text.secondary">
        <Message
          id="stream_dictation_text_as_you_speak_instead_of_pasting_all_at"
          defaultMessage="Stream dictation text as you speak instead of pasting all at once when you stop. Only applies to Verbatim mode with supported providers."
        />
      </Typography>
    </Stack>
  );
}
