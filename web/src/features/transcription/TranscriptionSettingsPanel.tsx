// The "Speech to text" settings: the processing mode, and either the API key
// with its model (api) or the local device and model with their downloads
// (local). Decisions live in picker.ts and local/panel.ts; this only shows.
// Without a local helper the local part is one notice with the way to an API
// key; the panel's own "Add API key" adds a key for speech to text.
import { useEffect, useMemo, useState } from "react";
import {
  Alert,
  Autocomplete,
  Box,
  Button,
  CircularProgress,
  LinearProgress,
  MenuItem,
  Select,
  Stack,
  TextField,
  ToggleButton,
  ToggleButtonGroup,
  Typography,
} from "@mui/material";
import { invoke } from "../../bridge";
import { Message, formatMessage, messageId } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import type { AppState } from "../../state/store";

// The keys change identity only when the store's key records do.
let lastKeys: { byId: unknown; ids: unknown; list: ApiKeyRecord[] } | null = null;
function useShallowKeys(state: AppState): ApiKeyRecord[] {
  if (lastKeys && lastKeys.byId === state.apiKeyById && lastKeys.ids === state.settings.apiKeys) return lastKeys.list;
  lastKeys = { byId: state.apiKeyById, ids: state.settings.apiKeys, list: storedApiKeys(state) };
  return lastKeys.list;
}
import { setTranscriptionApiKey, setTranscriptionDevice, setTranscriptionMode, normaliseModelSize } from "./settings";
import { LOCAL_MODEL_NAMES, transcriptionSlice, type LocalModelName } from "./settings-state";
import { groqModelOptions, keyToSelect, listedTranscriptionKeys, modelChoiceFor } from "./picker";
import { deviceLabel, downloadProgressText, isModelReady, MODEL_OPTIONS } from "./local/models";
import { deleteLocalModel, downloadLocalModel, loadLocalDevices, loadModelStatuses, selectLocalModel } from "./local/panel";
import { storedApiKeys, type ApiKeyRecord } from "./sources";
import { apiKeyRepository } from "../../data/api-key-repo";
import { KeyDialog } from "../llm-keys/KeyDialog";
import { M as KEY_TEXT } from "../llm-keys/messages";
import { helperPresence } from "./local/presence";

const NOTICE = {
  helperMissing: {
    id: "local_transcription_needs_the_transcription_helper_which_is",
    defaultMessage:
      "Local transcription needs the transcription helper, which is not installed on this computer. Lorvo looks for it in the folder {folder}.",
  },
  useApiKey: { id: "use_an_api_key_instead", defaultMessage: "Use an API key instead" },
};

// Whether neither local helper is installed; null until known. Asked once
// per showing of the local part: an absent helper is not retried.
// "/opt/lorvo" of "/opt/lorvo/lorvo-helper-cpu".
export function helperFolder(path: string): string {
  const at = path.lastIndexOf("/");
  return at > 0 ? path.slice(0, at) : at === 0 ? "/" : path;
}

// The folder the helpers are looked for in when neither is there; false
// when one is (an unanswered question counts as present: the start then
// says why); null until both answered.
function useHelpersMissing(): { folder: string } | false | null {
  const [missing, setMissing] = useState<{ folder: string } | false | null>(null);
  useEffect(() => {
    let live = true;
    void Promise.all([helperPresence("cpu"), helperPresence("gpu")]).then(([cpu, gpu]) => {
      if (live) setMissing(cpu !== null && gpu !== null && !cpu.installed && !gpu.installed && { folder: helperFolder(cpu.path) });
    });
    return () => {
      live = false;
    };
  }, []);
  return missing;
}

const say = (english: string) => formatMessage({ id: messageId(english), defaultMessage: english });

export interface KeyModelSaver {
  (key: ApiKeyRecord, model: string | null): Promise<void>;
}

// Saves the model on the key through the key repository and stores the
// updated key. An empty model is saved as empty text, which reads back as none.
const saveKeyModelByRepository =
  (store: ReturnType<typeof useAppStoreApi>): KeyModelSaver =>
  async (key, model) => {
    const saved = await apiKeyRepository.updateApiKey({ id: key.id, transcriptionModel: model ?? "" });
    store.setState((d) => void (d.apiKeyById[saved.id] = saved));
  };

function KeyModelField({ keyRecord, onSave }: { keyRecord: ApiKeyRecord; onSave: KeyModelSaver }) {
  const provider = keyRecord.provider ?? "groq";
  const [groq, setGroq] = useState<{ loading: boolean; failed: boolean; ids: string[] }>({ loading: provider === "groq", failed: false, ids: [] });
  useEffect(() => {
    if (provider !== "groq") return;
    let live = true;
    invoke<unknown>("fetch_groq_models", { apiKey: keyRecord.keyFull ?? "" }).then(
      (ids) => live && setGroq({ loading: false, failed: false, ids: groqModelOptions(ids) }),
      () => live && setGroq({ loading: false, failed: true, ids: [] }),
    );
    return () => {
      live = false;
    };
  }, [provider, keyRecord.keyFull]);
  const choice = modelChoiceFor(provider, groq.ids);
  if (choice.kind === "none") return null;
  if (provider === "groq" && groq.failed) return <Typography color="error">{say("Unable to fetch models from Groq.")}</Typography>;
  const value = keyRecord.transcriptionModel ?? choice.shownWithoutModel ?? "";
  const save = (model: string | null) => void onSave(keyRecord, model?.trim() ? model.trim() : null).catch(() => undefined);
  if (choice.kind === "free") {
    return (
      <TextField
        label={<Message id="model_name" defaultMessage="Model name" />}
        placeholder={choice.placeholder}
        helperText={choice.helper && say(choice.helper)}
        defaultValue={keyRecord.transcriptionModel ?? ""}
        onBlur={(event) => save(event.target.value)}
        size="small"
      />
    );
  }
  return (
    <Autocomplete
      freeSolo
      options={choice.options}
      value={value}
      loading={groq.loading}
      loadingText={say("Loading models...")}
      onChange={(_event, model) => save(model)}
      renderInput={(params) => <TextField {...params} label={<Message id="model" defaultMessage="Model" />} size="small" />}
    />
  );
}

function ApiKeySection({ saveKeyModel, onAddKey }: { saveKeyModel?: KeyModelSaver; onAddKey: () => void }) {
  const store = useAppStoreApi();
  const keys = useAppState(useShallowKeys);
  const selected = useAppState((s) => transcriptionSlice(s).selectedApiKeyId);
  const listed = useMemo(() => listedTranscriptionKeys(keys), [keys]);
  useEffect(() => {
    const pick = keyToSelect(listed, selected);
    if (pick) void setTranscriptionApiKey(store, pick).catch(() => undefined);
  }, [listed, selected, store]);
  const current = listed.find((key) => key.id === selected);
  const addButton = (
    <Box>
      <Button variant={listed.length === 0 ? "contained" : "outlined"} onClick={onAddKey} data-testid="stt-add-key">
        <Message {...(listed.length === 0 ? KEY_TEXT.addKey : KEY_TEXT.addAnotherKey)} />
      </Button>
    </Box>
  );
  if (listed.length === 0) {
    return (
      <Stack spacing={1.5}>
        <Typography color="text.secondary"><Message {...KEY_TEXT.speechNoKeys} /></Typography>
        {addButton}
      </Stack>
    );
  }
  return (
    <Stack spacing={2}>
      <Select size="small" value={current?.id ?? ""} onChange={(e) => void setTranscriptionApiKey(store, String(e.target.value)).catch(() => undefined)}>
        {listed.map((key) => (
          <MenuItem key={key.id} value={key.id}>
            {key.name || key.provider}
          </MenuItem>
        ))}
      </Select>
      {current && <KeyModelField key={current.id} keyRecord={current} onSave={saveKeyModel ?? saveKeyModelByRepository(store)} />}
      {addButton}
    </Stack>
  );
}

function ModelEntry({ model }: { model: LocalModelName }) {
  const store = useAppStoreApi();
  const status = useAppState((s) => transcriptionSlice(s).localModelManagement.modelStatuses[model]);
  const job = useAppState((s) => transcriptionSlice(s).localModelManagement.modelDownloads[model]);
  const deleting = useAppState((s) => Boolean(s.settings.aiTranscription.localModelManagement.modelDeletes[model]));
  const option = MODEL_OPTIONS.find((o) => o.model === model)!;
  const ready = isModelReady(status);
  const stop = (action: () => void) => (event: React.MouseEvent) => {
    event.stopPropagation();
    action();
  };
  return (
    <Box sx={{ width: "100%" }}>
      <Stack direction="row" spacing={2} alignItems="center" justifyContent="space-between">
        <Box>
          <Typography>{say(option.label)}</Typography>
          <Typography variant="caption" color="text.secondary">
            {say(option.hint)} · {ready ? <Message id="downloaded" defaultMessage="Downloaded" /> : status?.validationError}
          </Typography>
        </Box>
        {job ? (
          <Button size="small" disabled><Message id="downloading" defaultMessage="Downloading..." /></Button>
        ) : deleting ? (
          <Button size="small" disabled><Message id="deleting" defaultMessage="Deleting..." /></Button>
        ) : ready ? (
          <Button size="small" onClick={stop(() => void deleteLocalModel(store, model))}><Message id="delete" defaultMessage="Delete" /></Button>
        ) : (
          <Button size="small" onClick={stop(() => void downloadLocalModel(store, model))}><Message id="download" defaultMessage="Download" /></Button>
        )}
      </Stack>
      {job && (
        <Box>
          <LinearProgress variant={typeof job.progress === "number" ? "determinate" : "indeterminate"} value={Math.round((job.progress ?? 0) * 100)} />
          <Typography variant="caption">{downloadProgressText(job)}</Typography>
        </Box>
      )}
    </Box>
  );
}

// The way out goes under the text, not beside it: in the alert's narrow
// action column a translated label broke into three or four lines.
function HelperMissingNotice({ folder, onUseApiKey }: { folder: string; onUseApiKey: () => void }) {
  return (
    <Alert severity="info" data-testid="helper-missing">
      <Message {...NOTICE.helperMissing} values={{ folder }} />
      <Box sx={{ mt: 1 }}>
        <Button variant="outlined" color="inherit" size="small" onClick={onUseApiKey} data-testid="helper-missing-use-api">
          <Message {...NOTICE.useApiKey} />
        </Button>
      </Box>
    </Alert>
  );
}

function LocalSection({ onUseApiKey }: { onUseApiKey: () => void }) {
  const missing = useHelpersMissing();
  if (missing === null) return <CircularProgress size={16} />;
  if (missing) return <HelperMissingNotice folder={missing.folder} onUseApiKey={onUseApiKey} />;
  return <LocalHelperSettings />;
}

function LocalHelperSettings() {
  const store = useAppStoreApi();
  const devices = useAppState((s) => transcriptionSlice(s).availableDevices);
  const loading = useAppState((s) => transcriptionSlice(s).availableDevicesLoading);
  const device = useAppState((s) => transcriptionSlice(s).device);
  const modelSize = useAppState((s) => normaliseModelSize(s.settings.aiTranscription.modelSize));
  const statusesLoading = useAppState((s) => transcriptionSlice(s).localModelManagement.modelStatusesLoading);
  const selectedReady = useAppState((s) => isModelReady(transcriptionSlice(s).localModelManagement.modelStatuses[modelSize]));
  const selectedJob = useAppState((s) => transcriptionSlice(s).localModelManagement.modelDownloads[modelSize]);
  useEffect(() => void loadLocalDevices(store), [store]);
  useEffect(() => void loadModelStatuses(store), [store, device]);
  const listedDevice = devices.find((d) => d.id === device)?.id ?? devices[0]?.id ?? "cpu";
  return (
    <Stack spacing={2}>
      <Typography variant="subtitle2"><Message id="processing_device" defaultMessage="Processing device" /></Typography>
      <Select size="small" disabled={loading} value={devices.length === 0 ? "none" : listedDevice}
        onChange={(e) => void setTranscriptionDevice(store, String(e.target.value)).catch(() => undefined)}>
        {devices.length === 0 ? (
          <MenuItem value="none" disabled>
            {loading ? <Message id="loading_devices" defaultMessage="Loading devices..." /> : <Message id="no_devices_available" defaultMessage="No devices available" />}
          </MenuItem>
        ) : (
          devices.map((d) => <MenuItem key={d.id} value={d.id}>{deviceLabel(d)}</MenuItem>)
        )}
      </Select>
      <Typography variant="subtitle2"><Message id="model_size" defaultMessage="Model size" /></Typography>
      {statusesLoading && (
        <Stack direction="row" spacing={1} alignItems="center">
          <CircularProgress size={14} />
          <Typography variant="caption"><Message id="refreshing_model_status" defaultMessage="Refreshing model status..." /></Typography>
        </Stack>
      )}
      <Stack direction="row" spacing={1} alignItems="center">
        <Select size="small" sx={{ flex: 1 }} value={modelSize}
          renderValue={(value) => say(MODEL_OPTIONS.find((o) => o.model === value)?.label ?? String(value))}
          onChange={(e) => void selectLocalModel(store, e.target.value as LocalModelName)}>
          {LOCAL_MODEL_NAMES.map((model) => (
            <MenuItem key={model} value={model}><ModelEntry model={model} /></MenuItem>
          ))}
        </Select>
        {!selectedReady && (
          <Button size="small" disabled={Boolean(selectedJob)} onClick={() => void downloadLocalModel(store, modelSize)}>
            {selectedJob ? <Message id="downloading" defaultMessage="Downloading..." /> : <Message id="download" defaultMessage="Download" />}
          </Button>
        )}
      </Stack>
    </Stack>
  );
}

export function TranscriptionSettingsPanel({ saveKeyModel }: { saveKeyModel?: KeyModelSaver } = {}) {
  const store = useAppStoreApi();
  const mode = useAppState((s) => transcriptionSlice(s).mode);
  const [adding, setAdding] = useState(false);
  const useApiKey = () => {
    void setTranscriptionMode(store, "api").catch(() => undefined);
    setAdding(true);
  };
  return (
    <Stack spacing={2}>
      <ToggleButtonGroup exclusive size="small" aria-label={say("Processing mode")} value={mode === "api" ? "api" : "local"}
        onChange={(_e, value: string | null) => value && void setTranscriptionMode(store, value).catch(() => undefined)}>
        <ToggleButton value="api"><Message id="api" defaultMessage="API" /></ToggleButton>
        <ToggleButton value="local"><Message id="local" defaultMessage="Local" /></ToggleButton>
      </ToggleButtonGroup>
      {mode === "api" ? <ApiKeySection saveKeyModel={saveKeyModel} onAddKey={() => setAdding(true)} /> : <LocalSection onUseApiKey={useApiKey} />}
      {adding && <KeyDialog open editing={null} purpose="transcription" onClose={() => setAdding(false)} />}
    </Stack>
  );
}
