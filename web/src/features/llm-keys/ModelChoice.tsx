// The model of a key's card: the server's own list (polled) for Ollama and
// OpenAI-compatible servers, the native list for Groq, the OpenRouter picker
// with its routing options, and the fixed list with free text elsewhere.
import { useEffect, useMemo, useState } from "react";
import {
  Autocomplete,
  Box,
  Chip,
  FormControlLabel,
  IconButton,
  MenuItem,
  Stack,
  Switch,
  TextField,
  Typography,
} from "@mui/material";
import type { ApiKey } from "../../data/api-key-repo";
import { useAppState, useAppStoreApi } from "../../state/context";
import { Message, formatMessage } from "../../i18n";
import { defaultTransports } from "../llm/http";
import { apiBase } from "../llm/endpoints";
import { OPENROUTER_FAVORITE_MODELS } from "../llm/models";
import { readOpenRouterConfig, type OpenRouterProviderRouting } from "../llm/types";
import { openrouterFetchModels, openrouterFetchProviders } from "../llm/openrouter";
import { fetchGroqModels, fetchOllamaModels, fetchOpenAICompatibleModels, modelsForProvider } from "./connection";
import { pollModelList, type ModelListState } from "./polling";
import { saveKeyModel, saveOpenRouterConfig } from "./keys";
import { M } from "./messages";
import { StarIcon, StarOutlineIcon } from "../../core/icons";

const SORTS = [
  { value: "price", label: M.sortPrice },
  { value: "throughput", label: M.sortThroughput },
  { value: "latency", label: M.sortLatency },
] as const;

function useModelList(key: ApiKey, read: (() => Promise<string[]>) | null, polled: boolean): ModelListState | null {
  const [state, setState] = useState<ModelListState | null>(null);
  useEffect(() => {
    if (!read) return;
    if (polled) return pollModelList(read, setState);
    let live = true;
    setState({ status: "checking" });
    read().then(
      (models) => live && setState({ status: "ready", models }),
      (error: unknown) => live && setState({ status: "error", message: error instanceof Error ? error.message : String(error) }),
    );
    return () => void (live = false);
    // The list follows the key's server, not every change of the record.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key.id, key.baseUrl, key.keyFull, key.includeV1Path, polled]);
  return state;
}

function ServerModel({ apiKey }: { apiKey: ApiKey }) {
  const store = useAppStoreApi();
  const ollama = apiKey.provider === "ollama";
  const read = () => (ollama ? fetchOllamaModels(apiKey, defaultTransports) : fetchOpenAICompatibleModels(apiKey, defaultTransports));
  const list = useModelList(apiKey, read, true);
  const [typed, setTyped] = useState(apiKey.postProcessingModel ?? "");
  if (!list || list.status === "checking" && !apiKey.postProcessingModel)
    return <Typography variant="body2"><Message {...(ollama ? M.checkingOllama : M.checkingCompatible)} /></Typography>;
  const models = list.status === "ready" ? list.models : [];
  if (models.length === 0 && ollama && list.status === "error")
    return <Typography variant="body2" color="error"><Message {...M.ollamaUnreachable} /></Typography>;
  if (models.length === 0 && !ollama)
    return (
      <Stack spacing={1}>
        <TextField
          size="small"
          label={formatMessage(M.modelName)}
          placeholder={formatMessage(M.modelNamePlaceholder)}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onBlur={() => typed.trim() && typed.trim() !== apiKey.postProcessingModel && void saveKeyModel(store, apiKey.id, typed.trim()).catch(() => undefined)}
          slotProps={{ htmlInput: { "data-testid": "llm-model-name" } }}
        />
        <Typography variant="caption"><Message {...M.noModelListing} /></Typography>
      </Stack>
    );
  const value = apiKey.postProcessingModel && models.includes(apiKey.postProcessingModel) ? apiKey.postProcessingModel : "";
  return (
    <TextField
      select
      size="small"
      label={formatMessage(M.model)}
      value={value}
      onChange={(e) => void saveKeyModel(store, apiKey.id, e.target.value).catch(() => undefined)}
      slotProps={{ htmlInput: { "data-testid": "llm-model-select" } }}
      sx={{ minWidth: 260 }}
    >
      {models.map((model) => (
        <MenuItem key={model} value={model} data-testid={`llm-model-option-${model}`}>
          {model}
        </MenuItem>
      ))}
    </TextField>
  );
}

function FixedListModel({ apiKey, models }: { apiKey: ApiKey; models: string[] }) {
  const store = useAppStoreApi();
  const shown = apiKey.postProcessingModel ?? models[0] ?? "";
  return (
    <Autocomplete
      freeSolo
      size="small"
      options={models}
      value={shown}
      onChange={(_e, value) => typeof value === "string" && value.trim() && void saveKeyModel(store, apiKey.id, value.trim()).catch(() => undefined)}
      renderInput={(params) => <TextField {...params} label={formatMessage(M.selectOrType)} />}
      sx={{ minWidth: 300 }}
    />
  );
}

function GroqModel({ apiKey }: { apiKey: ApiKey }) {
  const read = apiKey.keyFull ? () => fetchGroqModels(apiKey.keyFull!, defaultTransports) : null;
  const list = useModelList(apiKey, read, false);
  const models = list?.status === "ready" && list.models.length > 0 ? list.models : modelsForProvider("groq", "post-processing");
  return <FixedListModel apiKey={apiKey} models={models} />;
}

function OpenRouterOptions({ apiKey }: { apiKey: ApiKey }) {
  const store = useAppStoreApi();
  const models = useAppState((s) => s.settings.openRouterModels);
  const modelsStatus = useAppState((s) => s.settings.openRouterModelsStatus);
  const providers = useAppState((s) => s.settings.openRouterProviders);
  const query = useAppState((s) => s.settings.openRouterSearchQuery);
  const config = readOpenRouterConfig(apiKey.openRouterConfig) ?? {};
  const routing: OpenRouterProviderRouting = config.providerRouting ?? {};
  const favorites = config.favoriteModels ?? OPENROUTER_FAVORITE_MODELS;
  const save = (change: Record<string, unknown>) =>
    void saveOpenRouterConfig(store, apiKey.id, { ...(apiKey.openRouterConfig ?? {}), ...change }).catch(() => undefined);
  const saveRouting = (change: Partial<OpenRouterProviderRouting>) => {
    const next: OpenRouterProviderRouting = { ...routing, ...change };
    if (Array.isArray(next.order) && next.order.length === 0) delete next.order;
    save({ providerRouting: next });
  };

  const loadModels = () => {
    if (modelsStatus !== "idle" || !apiKey.keyFull) return;
    store.setState((d) => void (d.settings.openRouterModelsStatus = "loading"));
    openrouterFetchModels(apiBase("openrouter"), apiKey.keyFull, defaultTransports.native).then(
      (list) => store.setState((d) => {
        d.settings.openRouterModels = list.map((model) => ({ id: model.id, name: model.name }));
        d.settings.openRouterModelsStatus = "success";
      }),
      () => store.setState((d) => void (d.settings.openRouterModelsStatus = "error")),
    );
  };
  useEffect(() => {
    if (store.getState().settings.openRouterProvidersStatus !== "idle") return;
    store.setState((d) => void (d.settings.openRouterProvidersStatus = "loading"));
    openrouterFetchProviders(apiBase("openrouter"), defaultTransports.native).then(
      (list) => store.setState((d) => {
        d.settings.openRouterProviders = list.map((provider) => ({ slug: provider.slug, name: provider.name }));
        d.settings.openRouterProvidersStatus = "success";
      }),
      () => store.setState((d) => void (d.settings.openRouterProvidersStatus = "error")),
    );
  }, [store]);

  const options = useMemo(() => {
    const needle = query.trim().toLowerCase();
    const all = models.length > 0 ? models : favorites.map((id) => ({ id, name: id }));
    const matching = all.filter((model) => !needle || model.id.toLowerCase().includes(needle) || (model.name ?? "").toLowerCase().includes(needle));
    const favored = matching.filter((model) => favorites.includes(model.id));
    return [
      ...favored.map((model) => ({ ...model, group: formatMessage(M.favorites) })),
      ...matching.map((model) => ({ ...model, group: formatMessage(M.allModels) })),
    ];
  }, [models, favorites, query]);
  const toggleFavorite = (id: string) =>
    save({ favoriteModels: favorites.includes(id) ? favorites.filter((fav) => fav !== id) : [...favorites, id] });
  const current = apiKey.postProcessingModel;

  return (
    <Stack spacing={1.5}>
      <Autocomplete
        size="small"
        options={options}
        groupBy={(option) => option.group}
        getOptionLabel={(option) => option.name || option.id}
        isOptionEqualToValue={(a, b) => a.id === b.id && a.group === b.group}
        value={options.find((option) => option.id === current) ?? null}
        onOpen={loadModels}
        loading={modelsStatus === "loading"}
        loadingText={formatMessage(M.loadingModels)}
        noOptionsText={formatMessage(modelsStatus === "error" ? M.failedModels : M.noModels)}
        inputValue={query}
        onInputChange={(_e, value, reason) => reason === "input" && store.setState((d) => void (d.settings.openRouterSearchQuery = value))}
        onChange={(_e, value) => value && void saveKeyModel(store, apiKey.id, value.id).catch(() => undefined)}
        filterOptions={(list) => list}
        renderOption={(props, option) => (
          <li {...props} key={`${option.group}-${option.id}`}>
            <Box sx={{ flexGrow: 1 }}>{option.name || option.id}</Box>
            <IconButton
              size="small"
              aria-label={formatMessage(favorites.includes(option.id) ? M.removeFavorite : M.addFavorite)}
              aria-pressed={favorites.includes(option.id)}
              sx={{ color: favorites.includes(option.id) ? "warning.main" : "text.secondary" }}
              onClick={(e) => (e.stopPropagation(), toggleFavorite(option.id))}
            >
              {favorites.includes(option.id) ? <StarIcon size={16} /> : <StarOutlineIcon size={16} />}
            </IconButton>
          </li>
        )}
        renderInput={(params) => <TextField {...params} label={formatMessage(M.model)} placeholder={formatMessage(M.selectModel)} />}
      />
      <FormControlLabel
        control={<Switch checked={config.enableReasoning === true} onChange={(e) => save({ enableReasoning: e.target.checked })} />}
        label={<span>{formatMessage(M.thinking)} — <Message {...M.thinkingNote} /></span>}
      />
      <FormControlLabel
        control={<Switch checked={config.enableStreaming === true} onChange={(e) => save({ enableStreaming: e.target.checked })} />}
        label={<span>{formatMessage(M.streaming)} — <Message {...M.streamingNote} /></span>}
      />
      <Typography variant="subtitle2"><Message {...M.advancedRouting} /></Typography>
      <Stack direction="row" spacing={1} sx={{ flexWrap: "wrap" }} aria-label={formatMessage(M.providerPriority)}>
        {(routing.order ?? []).map((slug) => (
          <Chip key={slug} label={slug} onDelete={() => saveRouting({ order: (routing.order ?? []).filter((s) => s !== slug) })} />
        ))}
      </Stack>
      <Autocomplete
        size="small"
        options={providers.map((provider) => provider.slug).filter((slug) => !(routing.order ?? []).includes(slug))}
        value={null}
        onChange={(_e, slug) => slug && saveRouting({ order: [...(routing.order ?? []), slug] })}
        renderInput={(params) => <TextField {...params} label={formatMessage(M.addProvider)} />}
      />
      <TextField
        select
        size="small"
        label={formatMessage(M.sortBy)}
        value={routing.sort ?? ""}
        onChange={(e) => saveRouting({ sort: e.target.value || undefined })}
      >
        <MenuItem value="">{formatMessage(M.sortUnset)}</MenuItem>
        {SORTS.map((sort) => (
          <MenuItem key={sort.value} value={sort.value}>{formatMessage(sort.label)}</MenuItem>
        ))}
      </TextField>
      <FormControlLabel
        control={<Switch checked={routing.allow_fallbacks !== false} onChange={(e) => saveRouting({ allow_fallbacks: e.target.checked })} />}
        label={formatMessage(M.allowFallbacks)}
      />
      <TextField
        select
        size="small"
        label={formatMessage(M.dataCollection)}
        value={routing.data_collection ?? "allow"}
        onChange={(e) => saveRouting({ data_collection: e.target.value as "allow" | "deny" })}
      >
        <MenuItem value="allow">{formatMessage(M.dataCollectionAllow)}</MenuItem>
        <MenuItem value="deny">{formatMessage(M.dataCollectionDeny)}</MenuItem>
      </TextField>
    </Stack>
  );
}

export function ModelChoice({ apiKey }: { apiKey: ApiKey }) {
  switch (apiKey.provider) {
    case "ollama":
    case "openai-compatible":
      return <ServerModel apiKey={apiKey} />;
    case "openrouter":
      return <OpenRouterOptions apiKey={apiKey} />;
    case "groq":
      return <GroqModel apiKey={apiKey} />;
    default:
      return <FixedListModel apiKey={apiKey} models={modelsForProvider(apiKey.provider, "post-processing")} />;
  }
}
