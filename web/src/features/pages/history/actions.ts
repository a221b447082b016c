// What the history rows do: load pages, copy, delete, export, play the
// stored recording and re-transcribe it. Each writes the store the way the
// list expects (a delete at once, everything else after its native call) and
// shows failures as an error snackbar. The repository and the engines are a
// seam so tests can hand in their own.
import { invoke, logger } from "../../../bridge";
import { failureText } from "../../llm-keys/failure";
import { errorText, showSnackbar } from "../../../core/snackbar";
import { DEFAULT_PAGE_SIZE, transcriptionRepository, type Transcription } from "../../../data/transcription-repo";
import { initialTranscriptions, type AppState, type AppStore } from "../../../state/store";
import { DEFAULT_STYLE_ID, manualStyleId, stylingMode, VERBATIM_STYLE_ID } from "../../styles/catalogue";
import { primaryDictationLanguage } from "../../languages/resolve";
import { sanitizeWithDictionary } from "../../styles/dictionary";
import { transcribeRecordedAudio } from "../../transcription";
import { pipelineDepsFromStore, postProcessDictation } from "../../postprocess";
import { text } from "../text";
import { recordMetadata } from "../../dictation/history";
import { HISTORY_PAGE_SIZE, firstPageIds, mergePage, nextPageOffset } from "./decisions";

export type HistoryRepository = Pick<
  typeof transcriptionRepository,
  "listTranscriptions" | "countTranscriptions" | "deleteTranscription" | "updateTranscription" | "loadTranscriptionAudio"
>;

let repository: HistoryRepository = transcriptionRepository;

export function setPagesHistoryRepository(next: HistoryRepository | null): void {
  repository = next ?? transcriptionRepository;
}

function putRows(store: AppStore, rows: Transcription[]): void {
  store.setState((draft) => {
    for (const row of rows) draft.transcriptionById[row.id] = row;
  });
}

// The first page: the history page asks for a full page of 50, the home page
// for the repository's default size.
export async function loadFirstPage(store: AppStore, limit?: number): Promise<void> {
  store.setState((draft) => void (draft.transcriptions.status = "loading"));
  try {
    const [rows, count] = await Promise.all([
      repository.listTranscriptions(limit === undefined ? {} : { limit }),
      repository.countTranscriptions(),
    ]);
    putRows(store, rows);
    store.setState((draft) => {
      const t = draft.transcriptions;
      t.transcriptionIds = firstPageIds(t.transcriptionIds, draft.transcriptionById, rows);
      t.hasMore = rows.length === (limit ?? DEFAULT_PAGE_SIZE);
      t.totalCount = count;
      t.status = "success";
    });
  } catch (error) {
    logger.error(`Failed to load transcriptions: ${errorText(error)}`);
    store.setState((draft) => void (draft.transcriptions.status = "error"));
    showSnackbar(store, failureText(error), { mode: "error" });
  }
}

export async function loadNextPage(store: AppStore): Promise<void> {
  const t = store.getState().transcriptions;
  if (t.loadingMore || !t.hasMore) return;
  store.setState((draft) => void (draft.transcriptions.loadingMore = true));
  try {
    const rows = await repository.listTranscriptions({ limit: HISTORY_PAGE_SIZE, offset: nextPageOffset(t.transcriptionIds) });
    putRows(store, rows);
    store.setState((draft) => {
      const merged = mergePage(draft.transcriptions.transcriptionIds, rows);
      draft.transcriptions.transcriptionIds = merged.ids;
      draft.transcriptions.hasMore = merged.hasMore;
    });
  } catch (error) {
    showSnackbar(store, failureText(error), { mode: "error" });
  } finally {
    store.setState((draft) => void (draft.transcriptions.loadingMore = false));
  }
}

export function resetHistory(store: AppStore): void {
  store.setState((draft) => void (draft.transcriptions = initialTranscriptions()));
}

// The clipboard writer; the page's own clipboard, with the selection copy as
// the fallback where the asynchronous clipboard is refused.
export async function writeClipboard(value: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    try {
      await navigator.clipboard.writeText(value);
      return;
    } catch (error) {
      logger.warning(`Clipboard write refused, copying through the selection: ${errorText(error)}`);
    }
  }
  const area = document.createElement("textarea");
  area.value = value;
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error(text("Unable to copy to the clipboard."));
}

export async function copyTranscript(store: AppStore, row: Transcription, write = writeClipboard): Promise<void> {
  try {
    await write(row.transcript);
    showSnackbar(store, text("Copied successfully"), { mode: "success" });
  } catch (error) {
    showSnackbar(store, failureText(error), { mode: "error" });
  }
}

export const PASTE_FOCUS_DELAY_MS = 150;

// Pastes the text into the field that had focus before the window did.
export async function pasteTranscript(store: AppStore, row: Transcription, wait = (ms: number) => new Promise((r) => setTimeout(r, ms))): Promise<void> {
  try {
    await invoke("restore_overlay_focus");
    await wait(PASTE_FOCUS_DELAY_MS);
    await invoke("paste", { text: row.transcript, keybind: null });
  } catch (error) {
    showSnackbar(store, failureText(error), { mode: "error" });
  }
}

// Removed from the list at once; the native delete follows. A failed delete
// puts the row back where it was.
export async function deleteTranscript(store: AppStore, id: string): Promise<void> {
  const before = store.getState();
  const index = before.transcriptions.transcriptionIds.indexOf(id);
  const row = before.transcriptionById[id];
  store.setState((draft) => {
    draft.transcriptions.transcriptionIds = draft.transcriptions.transcriptionIds.filter((other) => other !== id);
    draft.transcriptions.totalCount = Math.max(0, draft.transcriptions.totalCount - 1);
    delete draft.transcriptionById[id];
  });
  try {
    await repository.deleteTranscription(id);
    showSnackbar(store, text("Delete successful"), { mode: "success" });
  } catch (error) {
    store.setState((draft) => {
      if (row) draft.transcriptionById[id] = row;
      const ids = draft.transcriptions.transcriptionIds;
      if (index >= 0 && !ids.includes(id)) ids.splice(Math.min(index, ids.length), 0, id);
      draft.transcriptions.totalCount += 1;
    });
    showSnackbar(store, failureText(error), { mode: "error" });
  }
}

export async function exportTranscript(store: AppStore, id: string): Promise<void> {
  try {
    if (await invoke("export_transcription", { id })) showSnackbar(store, text("Export saved successfully"), { mode: "success" });
  } catch (error) {
    showSnackbar(store, failureText(error), { mode: "error" });
  }
}

export interface RetranscribeEngines {
  transcribe: typeof transcribeRecordedAudio;
  postProcess: (store: AppStore, raw: string, toneId: string | null, language: string) => ReturnType<typeof postProcessDictation>;
}

const engines: RetranscribeEngines = {
  transcribe: transcribeRecordedAudio,
  postProcess: (store, raw, toneId, language) =>
    postProcessDictation(
      { rawTranscript: raw, toneId, dictationLanguage: language, screenContext: null, textFieldInfo: null, translateToLanguage: null },
      pipelineDepsFromStore(store),
    ),
};

export async function retranscribe(
  store: AppStore,
  id: string,
  toneId: string | null,
  languageCode: string,
  use: RetranscribeEngines = engines,
): Promise<Transcription> {
  const row = store.getState().transcriptionById[id];
  if (!row) throw new Error(text("Transcription not found."));
  const audio = await repository.loadTranscriptionAudio(id);
  const heard = await use.transcribe({ samples: audio.samples, sampleRate: audio.sampleRate, dictationLanguage: languageCode }, store);
  const sanitized = sanitizeWithDictionary(store.getState(), heard.rawTranscript);
  const processed = await use.postProcess(store, sanitized, toneId, languageCode);
  const final = processed.transcript.trim();
  if (!final) throw new Error(text("Retranscription produced no text."));
  const warnings = [...heard.warnings, ...processed.warnings];
  const saved = await repository.updateTranscription({
    ...row,
    transcript: final,
    sanitizedTranscript: sanitized,
    rawTranscript: heard.rawTranscript || final,
    ...recordMetadata(heard.metadata, processed.metadata),
    warnings: warnings.length > 0 ? warnings : null,
  });
  putRows(store, [saved]);
  return saved;
}

// The dialog's run: the id is marked while it works, a failure is shown.
export async function runRetranscription(
  store: AppStore,
  id: string,
  toneId: string | null,
  languageCode: string,
  use: RetranscribeEngines = engines,
): Promise<void> {
  store.setState((draft) => void draft.transcriptions.retranscribingIds.push(id));
  try {
    await retranscribe(store, id, toneId, languageCode, use);
  } catch (error) {
    console.error("Failed to retranscribe audio", error);
    showSnackbar(store, failureText(error) || text("Unable to retranscribe audio snippet."), { mode: "error" });
  } finally {
    store.setState((draft) => {
      draft.transcriptions.retranscribingIds = draft.transcriptions.retranscribingIds.filter((other) => other !== id);
    });
  }
}

export function openDetails(store: AppStore, id: string): void {
  store.setState((draft) => {
    draft.transcriptions.detailsDialogOpen = true;
    draft.transcriptions.detailsDialogTranscriptionId = id;
  });
}

export function closeDetails(store: AppStore): void {
  store.setState((draft) => void (draft.transcriptions.detailsDialogOpen = false));
}

export function openRetranscribe(store: AppStore, id: string): void {
  store.setState((draft) => {
    draft.transcriptions.detailsDialogOpen = false;
    draft.transcriptions.retranscribeDialogOpen = true;
    draft.transcriptions.retranscribeDialogTranscriptionId = id;
  });
}

// What the re-transcription dialog starts with: the style a dictation would
// get now (the words as spoken while rewriting is off) and the dictation
// language in use, each where its list holds it.
export function retranscribeDefaults(state: AppState, styleIds: string[], languageCodes: readonly string[]) {
  const rewriting = state.userPrefs?.postProcessingMode === "api";
  let style = VERBATIM_STYLE_ID;
  if (rewriting) style = stylingMode(state) === "manual" ? manualStyleId(state) : (state.userPrefs?.activeToneId ?? DEFAULT_STYLE_ID);
  const toneId = styleIds.includes(style) ? style : (styleIds[0] ?? "");
  const spoken = state.dictationLanguageOverride || primaryDictationLanguage(state);
  const base = spoken.split("-")[0];
  const language = languageCodes.includes(spoken) ? spoken : languageCodes.includes(base) ? base : "auto";
  return { toneId, language };
}

export function closeRetranscribe(store: AppStore): void {
  store.setState((draft) => void (draft.transcriptions.retranscribeDialogOpen = false));
}
