// A final text delivered by a paired device: pasted here (never forwarded
// again, whatever the remote-output setting), kept in the history marked as
// received, and followed by a refresh of the receiver's status. The sender
// was told "delivered" as soon as the text arrived, so the text is stored
// whatever its paste did: a paste that failed is said in the window and
// named among the row's warnings, and the text is never only on a
// clipboard the next copy overwrites.
import { invoke, logger } from "../../bridge";
import { errorText, showError, showSnackbar } from "../../core/snackbar";
import { LOCAL_USER_ID } from "../../data/user";
import { newTranscription, transcriptionRepository } from "../../data/transcription-repo";
import { remoteReceiverRepository } from "../../data/remote-receiver-repo";
import type { AppStore } from "../../state/store";
import { OUTPUT_PAUSE_MS } from "./output";
import { putAtFront } from "./history";
import { text } from "./text";

export interface RemoteFinalText {
  senderDeviceId: string;
  eventId: string;
  text: string;
  mode: string;
  createdAt: string;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function refreshReceiverStatus(store: AppStore): Promise<void> {
  try {
    const status = await remoteReceiverRepository.getRemoteReceiverStatus();
    store.setState((draft) => void (draft.remoteReceiverStatus = status));
  } catch {
    // The status dialog polls it again.
  }
}

// Stored with the row, in the history's own words like its other warnings.
const notInserted = (failure: unknown) => `Not inserted: ${errorText(failure)}`;

// Why the paste failed; null when the text landed.
async function pasteReceived(received: string): Promise<{ failure: unknown } | null> {
  try {
    await invoke("paste", { text: `${received} `, keybind: null });
    return null;
  } catch (error) {
    return { failure: error };
  }
}

async function storeReceived(store: AppStore, payload: RemoteFinalText, received: string, warnings: string[] | null): Promise<void> {
  const record = newTranscription({
    id: crypto.randomUUID(),
    transcript: received,
    createdAt: new Date().toISOString(),
    createdByUserId: LOCAL_USER_ID,
    rawTranscript: received,
    sanitizedTranscript: received,
    warnings,
    remoteStatus: "received",
    remoteDeviceId: payload.senderDeviceId ?? null,
  });
  try {
    putAtFront(store, await transcriptionRepository.createTranscription(record));
  } catch (error) {
    logger.warning(`Failed to store remote transcript: ${errorText(error)}`);
  }
}

export async function handleRemoteFinalText(store: AppStore, payload: RemoteFinalText): Promise<void> {
  const received = (payload?.text ?? "").trim();
  if (received) {
    await wait(OUTPUT_PAUSE_MS);
    const pasted = await pasteReceived(received);
    const warnings = pasted ? [notInserted(pasted.failure)] : null;
    if (!store.getState().userPrefs?.incognitoModeEnabled) await storeReceived(store, payload, received, warnings);
    if (pasted) showError(store, pasted.failure);
    else showSnackbar(store, text("Remote transcript inserted."), { mode: "success" });
  }
  await refreshReceiverStatus(store);
}
