// What the local part of the transcription settings does: list the devices
// and keep a listed one, read the models' states from the helper the device
// prefers, download and delete models, and keep a ready model selected.
import { logger } from "../../../bridge";
import { showError } from "../../../core/snackbar";
import { describeFailure } from "../../llm-keys/failure";
import { isHelperMissing } from "./presence";
import { formatMessage, messageId } from "../../../i18n";
import type { AppStore } from "../../../state/store";
import { LOCAL_MODEL_NAMES, emptyModelStatuses, transcriptionSlice, type LocalModelName } from "../settings-state";
import { errorMessage } from "../providers/http";
import { isGpuDevice, normaliseDevice, normaliseModelSize, setTranscriptionDevice, setTranscriptionModelSize } from "../settings";
import { localTranscriptionManager } from "./manager";
import { chooseDevice, firstReadyModel, isModelReady } from "./models";

const text = (english: string, values?: Record<string, string>) =>
  formatMessage({ id: messageId(english.replace(/\{(\w+)\}/g, "$1")), defaultMessage: english }, values);

// A failure of a helper request, worded for the notice line; the raw cause
// goes to the log. A missing helper is shown by the panel itself, so it only
// logs.
function reportFailure(store: AppStore, what: string, error: unknown, notify = true): void {
  logger.warning(`[local-transcription] ${what}: ${errorMessage(error)}`);
  if (!notify || isHelperMissing(error)) return;
  showError(store, describeFailure(error).text);
}

function slice(store: AppStore) {
  return transcriptionSlice(store.getState());
}

export async function loadLocalDevices(store: AppStore): Promise<void> {
  store.setState((d) => void (d.settings.aiTranscription.availableDevicesLoading = true));
  try {
    const devices = await localTranscriptionManager().listAvailableDevices();
    store.setState((d) => {
      d.settings.aiTranscription.availableDevices = devices;
      d.settings.aiTranscription.availableDevicesLoading = false;
    });
    const current = normaliseDevice(slice(store).device);
    const chosen = chooseDevice(current, devices);
    if (chosen !== current) await setTranscriptionDevice(store, chosen).catch(() => undefined);
  } catch (error) {
    store.setState((d) => {
      d.settings.aiTranscription.availableDevices = [];
      d.settings.aiTranscription.availableDevicesLoading = false;
    });
    reportFailure(store, "listing devices failed", error);
  }
}

// Keeps a ready model selected once the states are known.
async function keepReadyModelSelected(store: AppStore): Promise<void> {
  const { modelSize, localModelManagement } = slice(store);
  if (!localModelManagement.modelStatusesLoaded) return;
  const selected = normaliseModelSize(modelSize);
  if (isModelReady(localModelManagement.modelStatuses[selected])) return;
  const ready = firstReadyModel(localModelManagement.modelStatuses);
  if (ready) await setTranscriptionModelSize(store, ready).catch(() => undefined);
}

export async function loadModelStatuses(store: AppStore, options: { notify: boolean } = { notify: true }): Promise<void> {
  store.setState((d) => void (d.settings.aiTranscription.localModelManagement.modelStatusesLoading = true));
  try {
    const statuses = await localTranscriptionManager().listModelStatuses({ preferGpu: isGpuDevice(slice(store).device), validate: true });
    store.setState((d) => {
      const m = d.settings.aiTranscription.localModelManagement;
      for (const model of LOCAL_MODEL_NAMES) m.modelStatuses[model] = statuses[model] ?? null;
      m.modelStatusesLoaded = true;
      m.modelStatusesLoading = false;
    });
    await keepReadyModelSelected(store);
  } catch (error) {
    store.setState((d) => {
      const m = d.settings.aiTranscription.localModelManagement;
      m.modelStatuses = emptyModelStatuses();
      m.modelStatusesLoaded = false;
      m.modelStatusesLoading = false;
    });
    reportFailure(store, "reading model states failed", error, options.notify);
  }
}

export async function downloadLocalModel(store: AppStore, model: LocalModelName): Promise<void> {
  const running = slice(store).localModelManagement.modelDownloads[model];
  if (running && (running.status === "pending" || running.status === "running")) return;
  store.setState((d) => void (d.settings.aiTranscription.localModelManagement.modelDownloads[model] = { jobId: "", status: "pending" }));
  try {
    await localTranscriptionManager().downloadModel({
      model,
      preferGpu: isGpuDevice(slice(store).device),
      onProgress: (job) => store.setState((d) => void (d.settings.aiTranscription.localModelManagement.modelDownloads[model] = job)),
    });
    await loadModelStatuses(store, { notify: false });
  } catch (error) {
    reportFailure(store, `downloading ${model} failed`, error);
  } finally {
    store.setState((d) => void delete d.settings.aiTranscription.localModelManagement.modelDownloads[model]);
  }
}

export async function deleteLocalModel(store: AppStore, model: LocalModelName): Promise<void> {
  if (slice(store).localModelManagement.modelDeletes[model]) return;
  const wasSelected = normaliseModelSize(slice(store).modelSize) === model;
  store.setState((d) => void (d.settings.aiTranscription.localModelManagement.modelDeletes[model] = true));
  try {
    await localTranscriptionManager().deleteModel({ model, preferGpu: isGpuDevice(slice(store).device) });
    await loadModelStatuses(store, { notify: false });
    if (wasSelected) {
      const ready = firstReadyModel(slice(store).localModelManagement.modelStatuses);
      if (ready) await setTranscriptionModelSize(store, ready).catch(() => undefined);
    }
  } catch (error) {
    reportFailure(store, `deleting ${model} failed`, error);
  } finally {
    store.setState((d) => void delete d.settings.aiTranscription.localModelManagement.modelDeletes[model]);
  }
}

// Selecting a model that is not ready only says so.
export async function selectLocalModel(store: AppStore, model: LocalModelName): Promise<boolean> {
  if (!isModelReady(slice(store).localModelManagement.modelStatuses[model])) {
    showError(store, text("Download this model before selecting it."));
    return false;
  }
  await setTranscriptionModelSize(store, model).catch(() => undefined);
  return true;
}
