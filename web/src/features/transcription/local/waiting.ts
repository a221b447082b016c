// What a dictation tells the user while it waits for its speech model, and
// how a failed download reads when it ends a dictation: in words that say
// what went wrong and what to do, not the helper's own error text alone.
import { formatMessage, messageId } from "../../../i18n";
import { showToast } from "../../toast/toast";
import { isModelDownloadError, runningDownload, watchDownloads } from "./downloads";
import { MODEL_OPTIONS } from "./models";

// Long enough to be read; the pill keeps showing the wait after it.
export const DOWNLOAD_WAIT_TOAST_MS = 10_000;

const say = (english: string, values?: Record<string, string>) =>
  formatMessage({ id: messageId(english), defaultMessage: english }, values);

export function modelLabel(model: string): string {
  const option = MODEL_OPTIONS.find((o) => o.model === model);
  return option ? say(option.label) : model;
}

// Shows one toast as soon as a download of `model` runs (or already runs)
// while the caller waits; the returned function stops watching.
export function announceDownloadWait(model: string): () => void {
  let said = false;
  const announce = () => {
    if (said) return;
    said = true;
    void showToast({
      title: say("Waiting for the speech model"),
      message: say("{model} is still downloading. Your dictation is transcribed as soon as it is ready.", {
        model: modelLabel(model),
      }),
      toastType: "info",
      duration: DOWNLOAD_WAIT_TOAST_MS,
    }).catch(() => undefined);
  };
  if (runningDownload(model)) announce();
  return watchDownloads((event) => {
    if (event.kind === "progress" && event.model === model) announce();
  });
}

export function downloadFailureText(model: string, cause: string): string {
  return say(
    "The speech model {model} could not be downloaded ({error}). Check the internet connection and dictate again, or use an API key instead.",
    { model: modelLabel(model), error: cause },
  );
}

// A failed download in words; any other failure as it is.
export function wordedDownloadFailure(error: unknown): unknown {
  if (!isModelDownloadError(error)) return error;
  return new Error(downloadFailureText(error.model, error.message));
}
