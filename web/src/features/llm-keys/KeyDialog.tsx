// The add and edit form of a key, for post-processing or for speech to text
// (each offers its own providers and chooses the new key for itself alone).
// Saving needs a name, the key for keyed providers and the endpoint for
// Azure; "Test" runs the connection test with the unsaved values and shows
// its outcome in the dialog.
import { useState } from "react";
import {
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  MenuItem,
  Stack,
  Switch,
  TextField,
  Typography,
} from "@mui/material";
import { useAppStoreApi } from "../../state/context";
import { Message, formatMessage } from "../../i18n";
import type { ApiKey } from "../../data/api-key-repo";
import {
  canTestKey,
  emptyKeyForm,
  formOf,
  formProblem,
  formProviders,
  isAzureSpeech,
  isServerProvider,
  keyForTest,
  requiredFields,
  saveKeyEdit,
  saveNewKey,
  type FormProblem,
  type KeyForm,
  type KeyPurpose,
} from "./keys";
import { M } from "./messages";
import { connectionTestNotice, type TestNotice } from "./notices";
import { OutcomeNotice } from "./TestOutcome";
import { OLLAMA_DEFAULT_BASE } from "../llm/models";
import { SPEACHES_DEFAULT_BASE } from "../transcription/providers/speaches";
import { AZURE_DEFAULT_REGION } from "../transcription/providers/azure";

const MISSING: Record<NonNullable<FormProblem>, { id: string; defaultMessage: string }> = {
  name: M.nameMissing,
  endpoint: M.endpointMissing,
  key: M.keyMissing,
  region: M.regionMissing,
};

// What keeps Save or Test from running, in the user's words; none when
// both can run.
function missingText(problem: FormProblem, testable: boolean): string | null {
  if (problem) return formatMessage(MISSING[problem]);
  return testable ? null : formatMessage(M.keyToTest);
}

export function KeyDialog({
  open,
  editing,
  onClose,
  purpose = "post-processing",
}: {
  open: boolean;
  editing: ApiKey | null;
  onClose: () => void;
  purpose?: KeyPurpose;
}) {
  const store = useAppStoreApi();
  const [form, setForm] = useState<KeyForm>(() => (editing ? formOf(editing) : emptyKeyForm()));
  const [busy, setBusy] = useState(false);
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<TestNotice | null>(null);
  const set = (change: Partial<KeyForm>) => {
    setOutcome(null);
    setForm((current) => ({ ...current, ...change }));
  };
  const problem = formProblem(form, editing !== null, purpose);
  const testable = canTestKey(form, editing);
  const required = requiredFields(form, editing !== null, purpose);
  const azureSpeech = isAzureSpeech(form, purpose);
  const missing = missingText(problem, testable);
  const server = isServerProvider(form.provider);

  const save = async () => {
    setBusy(true);
    try {
      if (editing) await saveKeyEdit(store, editing.id, form, purpose);
      else await saveNewKey(store, form, purpose);
      onClose();
    } catch {
      // shown by the save; the form stays open
    } finally {
      setBusy(false);
    }
  };

  const test = async () => {
    setTesting(true);
    setOutcome(null);
    setOutcome(await connectionTestNotice(keyForTest(form, editing), purpose));
    setTesting(false);
  };

  return (
    <Dialog open={open} onClose={onClose} fullWidth maxWidth="sm" data-testid="llm-key-dialog" data-purpose={purpose}>
      <DialogTitle>
        <Message {...(editing ? M.editKey : M.addKey)} />
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ mt: 1 }}>
          <TextField
            required={required.name}
            label={formatMessage(M.keyName)}
            placeholder={formatMessage(M.keyNamePlaceholder)}
            value={form.name}
            onChange={(e) => set({ name: e.target.value })}
            slotProps={{ htmlInput: { "data-testid": "llm-key-name" } }}
          />
          <TextField
            select
            label={formatMessage(M.provider)}
            value={form.provider}
            disabled={editing !== null}
            onChange={(e) => set({ provider: e.target.value })}
            slotProps={{ htmlInput: { "data-testid": "llm-key-provider" } }}
          >
            {formProviders(purpose).map((provider) => (
              <MenuItem key={provider.id} value={provider.id} data-testid={`llm-provider-${provider.id}`}>
                {provider.label}
              </MenuItem>
            ))}
          </TextField>
          {azureSpeech && (
            <TextField
              required={required.region}
              label={formatMessage(M.azureRegion)}
              placeholder={AZURE_DEFAULT_REGION}
              helperText={formatMessage(M.azureRegionHelp)}
              value={form.azureRegion}
              onChange={(e) => set({ azureRegion: e.target.value })}
              slotProps={{ htmlInput: { "data-testid": "llm-key-azure-region" } }}
            />
          )}
          {form.provider === "azure" && !azureSpeech && (
            <TextField
              required={required.endpoint}
              label={formatMessage(M.azureEndpoint)}
              helperText={formatMessage(M.azureEndpointHelp)}
              value={form.baseUrl}
              onChange={(e) => set({ baseUrl: e.target.value })}
            />
          )}
          {server && (
            <TextField
              label={formatMessage(M.baseUrl)}
              placeholder={form.provider === "speaches" ? SPEACHES_DEFAULT_BASE : OLLAMA_DEFAULT_BASE}
              helperText={formatMessage(M.baseUrlHelp)}
              value={form.baseUrl}
              onChange={(e) => set({ baseUrl: e.target.value })}
              slotProps={{ htmlInput: { "data-testid": "llm-key-base-url" } }}
            />
          )}
          {form.provider === "claude-oauth" ? (
            <Typography variant="body2">
              <Message {...M.subscriptionNote} />
            </Typography>
          ) : (
            <TextField
              type="password"
              required={required.key}
              label={formatMessage(server ? M.optionalKey : M.apiKey)}
              placeholder={formatMessage(editing ? M.keepKey : server ? M.optionalKeyPlaceholder : M.apiKeyPlaceholder)}
              helperText={server ? formatMessage(M.optionalKeyHelp) : undefined}
              value={form.key}
              onChange={(e) => set({ key: e.target.value })}
              slotProps={{ htmlInput: { "data-testid": "llm-key-secret" } }}
            />
          )}
          {form.provider === "openai-compatible" && (
            <FormControlLabel
              control={<Switch checked={form.includeV1Path} onChange={(e) => set({ includeV1Path: e.target.checked })} />}
              label={formatMessage(M.includeV1)}
            />
          )}
          {outcome && <OutcomeNotice {...outcome} />}
        </Stack>
      </DialogContent>
      <DialogActions disableSpacing sx={{ flexWrap: "wrap", gap: 1 }}>
        {missing && (
          <Typography variant="caption" color="text.secondary" sx={{ flex: "1 1 12rem", px: 1 }} data-testid="llm-key-missing">
            {missing}
          </Typography>
        )}
        <Button onClick={test} disabled={testing || !testable} data-testid="llm-key-dialog-test">
          <Message {...(testing ? M.testing : M.test)} />
        </Button>
        <Button onClick={onClose}>
          <Message {...M.cancel} />
        </Button>
        <Button variant="contained" onClick={save} disabled={busy || problem !== null} data-testid="llm-key-save">
          <Message {...M.save} />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
