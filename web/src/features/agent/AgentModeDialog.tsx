// The assistant-mode settings dialog: the model route (API with the agent's
// key, or off), the assistant hotkey, and the switches for assistant mode
// and power mode. Power mode lets the assistant run shell commands, so
// turning it on asks for an explicit confirmation first.
import {
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  Radio,
  Stack,
  Switch,
  ToggleButton,
  ToggleButtonGroup,
  Typography,
} from "@mui/material";
import { useEffect, useMemo, useState } from "react";
import { closeDialog } from "../../state/dialogs";
import { Message, formatMessage } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { AGENT_DICTATE } from "../hotkeys/combos";
import { HotkeyRow } from "../hotkeys/settings/HotkeyRow";
import { postProcessingKeys } from "../llm-keys/keys";
import { agentKeyToSelect, chooseAgentKey, setAgentMode, setAssistantModeEnabled, setPowerModeEnabled } from "./settings";

const M = {
  title: { id: "assistant_mode", defaultMessage: "Assistant mode" },
  beta: { id: "beta", defaultMessage: "Beta" },
  intro: {
    id: "assistant_mode_follows_commands_you_dictate_instead_of_just",
    defaultMessage: "Assistant mode follows commands you dictate instead of just cleaning up text.",
  },
  api: { id: "api", defaultMessage: "API" },
  off: { id: "off", defaultMessage: "Off" },
  disabled: { id: "assistant_mode_is_disabled", defaultMessage: "Assistant mode is disabled." },
  noKeys: { id: "no_api_keys_yet", defaultMessage: "No API keys yet" },
  hotkey: { id: "assistant_hotkey", defaultMessage: "Assistant hotkey" },
  hotkeyNote: {
    id: "press_this_key_combination_to_start_assistant_mode",
    defaultMessage: "Press this key combination to start assistant mode.",
  },
  enabledNote: {
    id: "assistant_mode_is_disabled_by_default_this_is_a_new_feature",
    defaultMessage: "Assistant mode is disabled by default. This is a new feature.",
  },
  power: { id: "power_mode", defaultMessage: "Power mode" },
  powerNote: {
    id: "allow_the_assistant_to_run_terminal_commands_on_your_behalf",
    defaultMessage:
      "Allow the assistant to run terminal commands on your behalf. This is a temporary guardrail that will be removed in a future update. Restart Lorvo to apply changes.",
  },
  done: { id: "done", defaultMessage: "Done" },
  confirmTitle: { id: "enable_power_mode", defaultMessage: "Enable power mode?" },
  confirmDanger: {
    id: "power_mode_allows_the_assistant_to_run_terminal_commands_on",
    defaultMessage:
      "Power mode allows the assistant to run terminal commands on your computer. This is powerful but inherently dangerous — commands run with your full user permissions and can modify files, install software, or access sensitive data.",
  },
  confirmExperimental: {
    id: "this_feature_is_very_experimental_only_enable_this_if_you_kn",
    defaultMessage:
      "This feature is very experimental. Only enable this if you know what you're doing. You will still be asked to approve each command before it runs.",
  },
  confirmResponsibility: {
    id: "by_enabling_power_mode_you_accept_full_responsibility_for_an",
    defaultMessage:
      "By enabling power mode, you accept full responsibility for any actions taken by the assistant. Lorvo is not liable for any consequences resulting from commands executed on your system.",
  },
  cancel: { id: "cancel", defaultMessage: "Cancel" },
  confirm: { id: "i_understand_enable_power_mode", defaultMessage: "I understand, enable power mode" },
};

function AgentKeys() {
  const store = useAppStoreApi();
  const ids = useAppState((s) => s.settings.apiKeys);
  const byId = useAppState((s) => s.apiKeyById);
  const keys = useMemo(() => postProcessingKeys({ settings: { apiKeys: ids }, apiKeyById: byId }), [ids, byId]);
  const selected = useAppState((s) => s.settings.agentMode.selectedApiKeyId);
  const toSelect = useAppState((s) => agentKeyToSelect(s));
  useEffect(() => {
    if (toSelect) void chooseAgentKey(store, toSelect);
  }, [store, toSelect]);
  if (keys.length === 0)
    return (
      <Typography variant="body2">
        <Message {...M.noKeys} />
      </Typography>
    );
  return (
    <Stack data-testid="agent-keys">
      {keys.map((key) => (
        <FormControlLabel
          key={key.id}
          control={<Radio checked={key.id === selected} onChange={() => void chooseAgentKey(store, key.id)} />}
          label={`${key.name} · ${key.provider.toUpperCase()}${key.postProcessingModel ? ` · ${key.postProcessingModel}` : ""}`}
        />
      ))}
    </Stack>
  );
}

function PowerModeConfirmation({ open, onClose, onConfirm }: { open: boolean; onClose(): void; onConfirm(): void }) {
  return (
    <Dialog open={open} onClose={onClose} data-testid="power-mode-confirmation">
      <DialogTitle>
        <Message {...M.confirmTitle} />
      </DialogTitle>
      <DialogContent>
        <Stack spacing={1.5}>
          <Typography variant="body2"><Message {...M.confirmDanger} /></Typography>
          <Typography variant="body2"><Message {...M.confirmExperimental} /></Typography>
          <Typography variant="body2"><Message {...M.confirmResponsibility} /></Typography>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}><Message {...M.cancel} /></Button>
        <Button color="error" variant="contained" onClick={onConfirm} data-testid="power-mode-confirm">
          <Message {...M.confirm} />
        </Button>
      </DialogActions>
    </Dialog>
  );
}

export function AgentModeDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.agentModeDialogOpen);
  const mode = useAppState((s) => s.settings.agentMode.mode);
  const assistant = useAppState((s) => s.local.assistantModeEnabled);
  const power = useAppState((s) => s.local.powerModeEnabled);
  const [confirming, setConfirming] = useState(false);
  const api = mode === "api";
  const close = () => closeDialog(store, "agentModeDialogOpen");

  return (
    <Dialog open={open} onClose={close} fullWidth maxWidth="sm" data-testid="agent-mode-dialog">
      <DialogTitle>
        <Stack direction="row" spacing={1} alignItems="center">
          <span><Message {...M.title} /></span>
          <Chip size="small" color="primary" label={<Message {...M.beta} />} />
        </Stack>
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2.5}>
          <Typography variant="body2" color="text.secondary"><Message {...M.intro} /></Typography>
          <ToggleButtonGroup
            exclusive
            size="small"
            value={api ? "api" : "none"}
            aria-label={formatMessage(M.title)}
            onChange={(_e, value: "api" | "none" | null) => value && void setAgentMode(store, value)}
          >
            <ToggleButton value="api" data-testid="agent-mode-api"><Message {...M.api} /></ToggleButton>
            <ToggleButton value="none" data-testid="agent-mode-off"><Message {...M.off} /></ToggleButton>
          </ToggleButtonGroup>
          {api ? (
            <AgentKeys />
          ) : (
            <Typography variant="body2"><Message {...M.disabled} /></Typography>
          )}
          <Stack spacing={1}>
            <Typography variant="subtitle2"><Message {...M.hotkey} /></Typography>
            <Typography variant="caption" color="text.secondary"><Message {...M.hotkeyNote} /></Typography>
            <HotkeyRow action={AGENT_DICTATE} />
          </Stack>
          <FormControlLabel
            control={
              <Switch
                checked={assistant}
                onChange={(e) => setAssistantModeEnabled(store, e.target.checked)}
                slotProps={{ input: { "data-testid": "assistant-mode-switch" } as object }}
              />
            }
            label={
              <span>
                <Message {...M.title} />
                <Typography variant="caption" component="div"><Message {...M.enabledNote} /></Typography>
              </span>
            }
          />
          <FormControlLabel
            control={
              <Switch
                checked={power}
                onChange={(e) => (e.target.checked ? setConfirming(true) : setPowerModeEnabled(store, false))}
                slotProps={{ input: { "data-testid": "power-mode-switch" } as object }}
              />
            }
            label={
              <span>
                <Message {...M.power} />
                <Typography variant="caption" component="div"><Message {...M.powerNote} /></Typography>
              </span>
            }
          />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button variant="contained" onClick={close} data-testid="agent-mode-done"><Message {...M.done} /></Button>
      </DialogActions>
      {confirming && (
        <PowerModeConfirmation
        open
        onClose={() => setConfirming(false)}
        onConfirm={() => {
          setPowerModeEnabled(store, true);
          setConfirming(false);
        }}
        />
      )}
    </Dialog>
  );
}
