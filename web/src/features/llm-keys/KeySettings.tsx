// The language-model key settings: post-processing on or off, the screen
// context switch, the key list with test, edit and delete, and the model of
// the selected key.
import { useEffect, useMemo, useState } from "react";
import {
  Box,
  Button,
  Card,
  CardActions,
  CardContent,
  CircularProgress,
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
import { useAppState, useAppStoreApi } from "../../state/context";
import { Message, formatMessage } from "../../i18n";
import type { ApiKey } from "../../data/api-key-repo";
import { loadApiKeys } from "../../state/initial-load";
import { deleteKey, keyToSelect, providerLabel, postProcessingKeys, setPostProcessingKey, setPostProcessingMode } from "./keys";
import { runConnectionTest } from "./notices";
import { KeyDialog } from "./KeyDialog";
import { ModelChoice } from "./ModelChoice";
import { M } from "./messages";

function KeyCard({ apiKey, selected, onEdit, onDelete }: { apiKey: ApiKey; selected: boolean; onEdit: () => void; onDelete: () => void }) {
  const store = useAppStoreApi();
  const [testing, setTesting] = useState(false);
  const test = async () => {
    setTesting(true);
    await runConnectionTest(store, apiKey);
    setTesting(false);
  };
  return (
    <Card variant="outlined" data-testid={`llm-key-card-${apiKey.id}`} sx={{ borderColor: selected ? "primary.main" : undefined }}>
      <CardContent>
        <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
          <Radio checked={selected} onChange={() => void setPostProcessingKey(store, apiKey.id)} slotProps={{ input: { "aria-label": apiKey.name } }} />
          <Box sx={{ flexGrow: 1 }}>
            <Typography variant="subtitle1">{apiKey.name}</Typography>
            <Typography variant="caption">
              {providerLabel(apiKey.provider)}
              {apiKey.keySuffix ? <> · <Message {...M.endsWith} values={{ suffix: apiKey.keySuffix }} /></> : null}
            </Typography>
          </Box>
        </Stack>
        {selected && (
          <Box sx={{ mt: 2 }}>
            <ModelChoice apiKey={apiKey} />
          </Box>
        )}
      </CardContent>
      <CardActions>
        <Button size="small" onClick={test} disabled={testing} data-testid="llm-key-test">
          <Message {...(testing ? M.testing : M.test)} />
        </Button>
        <Button size="small" onClick={onEdit}>
          <Message {...M.editKey} />
        </Button>
        <Button size="small" color="error" onClick={onDelete}>
          <Message {...M.deleteKey} />
        </Button>
      </CardActions>
    </Card>
  );
}

function DeleteDialog({ apiKey, onClose }: { apiKey: ApiKey | null; onClose: () => void }) {
  const store = useAppStoreApi();
  const [busy, setBusy] = useState(false);
  const name = apiKey?.name || formatMessage(M.thisApiKey);
  const confirm = async () => {
    if (!apiKey) return;
    setBusy(true);
    await deleteKey(store, apiKey.id);
    setBusy(false);
    onClose();
  };
  return (
    <Dialog open={apiKey !== null} onClose={onClose}>
      <DialogTitle><Message {...M.deleteTitle} /></DialogTitle>
      <DialogContent>
        <Typography><Message {...M.deleteQuestion} values={{ keyName: name }} /></Typography>
        <Typography variant="body2" sx={{ mt: 1 }}><Message {...M.deleteNote} /></Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}><Message {...M.cancel} /></Button>
        <Button color="error" onClick={confirm} disabled={busy}>
          <Message {...(busy ? M.deleting : M.delete)} />
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function KeyList() {
  const store = useAppStoreApi();
  const status = useAppState((s) => s.settings.apiKeysStatus);
  // Selectors hand back stored references; the list is derived here so a
  // render never sees a new array from the store hook.
  const keyIds = useAppState((s) => s.settings.apiKeys);
  const keyById = useAppState((s) => s.apiKeyById);
  const keys = useMemo(
    () => postProcessingKeys({ apiKeyById: keyById, settings: { apiKeys: keyIds } }),
    [keyIds, keyById],
  );
  const selectedId = useAppState((s) => s.settings.aiPostProcessing.selectedApiKeyId);
  const pendingSelection = useAppState((s) => keyToSelect(s));
  const [dialog, setDialog] = useState<{ editing: ApiKey | null } | null>(null);
  const [deleting, setDeleting] = useState<ApiKey | null>(null);

  useEffect(() => {
    if (pendingSelection) void setPostProcessingKey(store, pendingSelection);
  }, [pendingSelection, store]);
  useEffect(() => {
    if (status === "idle") void loadApiKeys(store);
  }, [status, store]);

  if (status === "loading" || status === "idle")
    return (
      <Stack direction="row" spacing={1} sx={{ alignItems: "center" }}>
        <CircularProgress size={16} />
        <Typography><Message {...M.loadingKeys} /></Typography>
      </Stack>
    );
  if (status === "error")
    return (
      <Stack spacing={1}>
        <Typography variant="subtitle1"><Message {...M.loadFailedTitle} /></Typography>
        <Typography variant="body2"><Message {...M.loadFailedBody} /></Typography>
        <Button onClick={() => (store.setState((d) => void (d.settings.apiKeysStatus = "idle")), void loadApiKeys(store))}>
          <Message {...M.retry} />
        </Button>
      </Stack>
    );
  return (
    <Stack spacing={1.5}>
      {keys.length === 0 ? (
        <Box>
          <Typography variant="subtitle1"><Message {...M.noKeysTitle} /></Typography>
          <Typography variant="body2"><Message {...M.noKeysBody} /></Typography>
        </Box>
      ) : (
        keys.map((key) => (
          <KeyCard
            key={key.id}
            apiKey={key}
            selected={key.id === selectedId}
            onEdit={() => setDialog({ editing: key })}
            onDelete={() => setDeleting(key)}
          />
        ))
      )}
      <Box>
        <Button variant="outlined" onClick={() => setDialog({ editing: null })} data-testid="llm-add-key">
          <Message {...(keys.length === 0 ? M.addKey : M.addAnotherKey)} />
        </Button>
      </Box>
      {dialog && <KeyDialog open editing={dialog.editing} onClose={() => setDialog(null)} />}
      <DeleteDialog apiKey={deleting} onClose={() => setDeleting(null)} />
    </Stack>
  );
}

export function LlmKeySettings() {
  const store = useAppStoreApi();
  const mode = useAppState((s) => s.settings.aiPostProcessing.mode);
  const screenContext = useAppState((s) => s.local.screenContextEnabled);
  const on = mode !== "none";
  return (
    <Stack spacing={2} data-testid="llm-key-settings">
      <Typography variant="h6"><Message {...M.sectionTitle} /></Typography>
      <ToggleButtonGroup
        exclusive
        size="small"
        value={on ? "api" : "none"}
        aria-label={formatMessage(M.modeLabel)}
        onChange={(_e, value: "api" | "none" | null) => value && void setPostProcessingMode(store, value)}
      >
        <ToggleButton value="api" data-testid="llm-mode-api"><Message {...M.modeApi} /></ToggleButton>
        <ToggleButton value="none" data-testid="llm-mode-off"><Message {...M.modeOff} /></ToggleButton>
      </ToggleButtonGroup>
      {on ? (
        <>
          <FormControlLabel
            control={
              <Switch
                checked={screenContext}
                onChange={(e) => store.setState((d) => void (d.local.screenContextEnabled = e.target.checked))}
              />
            }
            label={
              <span>
                <Message {...M.screenContext} />
                <Typography variant="caption" component="div"><Message {...M.screenContextNote} /></Typography>
              </span>
            }
          />
          <KeyList />
        </>
      ) : (
        <Typography variant="body2"><Message {...M.offNote} /></Typography>
      )}
    </Stack>
  );
}
