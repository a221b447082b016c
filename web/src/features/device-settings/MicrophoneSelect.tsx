// The "Microphone" drop-down: "Automatic" first, the devices the native side
// lists with their "Default" and "Caution" chips, and a saved device that is
// not plugged in as "{name} (unavailable)". It lists once when shown and
// again on "Refresh devices".
import { useCallback, useEffect, useState } from "react";
import { Alert, Button, Chip, FormControl, InputLabel, MenuItem, OutlinedInput, Select, Stack, Typography } from "@mui/material";
import { invoke, logger } from "../../bridge";
import { errorText } from "../../core/snackbar";
import { Message } from "../../i18n";
import { microphoneOptions, microphonesFromReply, type Microphone, type MicrophoneOption } from "./decisions";
import { say } from "./messages";

function OptionBody({ option }: { option: MicrophoneOption }) {
  if (option.kind === "automatic") {
    return (
      <Stack direction="row" spacing={1} alignItems="center">
        <span><Message id="automatic" defaultMessage="Automatic" /></span>
        <Chip size="small" color="primary" label={<Message id="recommended" defaultMessage="Recommended" />} />
      </Stack>
    );
  }
  if (option.kind === "unavailable") {
    return (
      <Stack>
        <span>{say("unavailableName", { name: option.value })}</span>
        <Typography variant="caption" color="text.secondary">
          <Message id="currently_unavailable" defaultMessage="Currently unavailable" />
        </Typography>
      </Stack>
    );
  }
  return (
    <Stack>
      <Stack direction="row" spacing={1} alignItems="center">
        <span>{option.value}</span>
        {option.isDefault && <Chip size="small" label={<Message id="default" defaultMessage="Default" />} />}
        {option.caution && (
          <Chip size="small" color="warning" label={<Message id="caution" defaultMessage="Caution" />} />
        )}
      </Stack>
      {option.caution && (
        <Typography variant="caption" color="text.secondary">
          <Message id="may_provide_lower_audio_quality" defaultMessage="May provide lower audio quality" />
        </Typography>
      )}
    </Stack>
  );
}

export function MicrophoneSelect({ value, onChange }: { value: string | null; onChange(value: string): void }) {
  const [devices, setDevices] = useState<Microphone[]>([]);
  const [failed, setFailed] = useState(false);
  const [loading, setLoading] = useState(false);

  const load = useCallback(async () => {
    setLoading(true);
    setFailed(false);
    try {
      setDevices(microphonesFromReply(await invoke("list_microphones")));
    } catch (error) {
      console.error("Failed to load microphones", error);
      logger.error(`Failed to load microphones: ${errorText(error)}`);
      setFailed(true);
    } finally {
      setLoading(false);
    }
  }, []);
  useEffect(() => void load(), [load]);

  const options = microphoneOptions(devices, value);
  const labelId = "microphone-select-label";
  return (
    <Stack spacing={1}>
      <FormControl fullWidth size="small">
        <InputLabel id={labelId} shrink>{say("microphone")}</InputLabel>
        <Select
          labelId={labelId}
          input={<OutlinedInput notched label={say("microphone")} />}
          value={value ?? ""}
          data-field="microphone"
          inputProps={{ "aria-label": say("microphone") }}
          renderValue={(selected) => <OptionBody option={options.find((o) => o.value === selected) ?? options[0]} />}
          onChange={(event) => onChange(String(event.target.value))}
          displayEmpty
        >
          {options.map((option) => (
            <MenuItem key={`${option.kind}:${option.value}`} value={option.value} data-microphone={option.value}>
              <OptionBody option={option} />
            </MenuItem>
          ))}
        </Select>
      </FormControl>
      <Stack direction="row" justifyContent="flex-end">
        <Button size="small" disabled={loading} onClick={() => void load()} data-action="refresh-microphones">
          <Message id="refresh_devices" defaultMessage="Refresh devices" />
        </Button>
      </Stack>
      {failed && <Alert severity="error">{say("fetchMicrophonesFailed")}</Alert>}
    </Stack>
  );
}
