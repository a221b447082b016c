// Where a finished transcript goes: pasted into the focused application or
// delivered to the paired device, after the dictionary and the optional
// language-model step. `DictationStrategy` is the dictation controller's
// strategy for plain dictations; agent recordings never come here.
import { invoke, logger } from "../../bridge";
import { errorText, showSnackbar } from "../../core/snackbar";
import type { AppStore } from "../../state/store";
import { showToast } from "../toast/toast";
import { sanitizeWithDictionary } from "../styles/dictionary";
import { manualStyleId, stylingMode, VERBATIM_STYLE_ID } from "../styles/catalogue";
import {
  appTargetById,
  languageModelSteps,
  resolveDictationLanguage,
  type AppTarget,
  type PostProcessMetadata,
  type ScreenContextInfo,
  type TextFieldInfo,
  type TranscriptionMetadata,
} from "./seams";
import type { RecordedAudio } from "./audio";
import { text } from "./text";
import { browserLocale } from "../../i18n";
import { localKeyLabel } from "../hotkeys/key-labels";

// The pause before a received remote text is pasted. A dictation's own
// text goes out at once: the paste command waits by itself for what it
// needs (held modifiers let go, the clipboard settled before a keystroke).
export const OUTPUT_PAUSE_MS = 20;
// How long the toast about text left on the clipboard stays.
export const NOT_TYPED_TOAST_MS = 8000;

// The paste command's error when the text did not land and was left on the
// clipboard for the user to paste by hand, with the key that pastes in the
// application ("Ctrl+V", "Ctrl+Shift+V", "Shift+Insert").
const LEFT_ON_CLIPBOARD = /the text is on the clipboard(?:; paste it with (\S+))?$/;

// The key as the locale's keyboard prints it ("Strg+Umschalt+V").
function localPasteKey(key: string): string {
  const locale = browserLocale();
  return key
    .split("+")
    .map((part) => localKeyLabel(part, locale))
    .join("+");
}

// A text that did not reach the focused field is never lost in silence: the
// toast overlay (the main window is usually hidden) says so, where the text
// is now, and which key pastes it there.
export function reportInsertFailure(error: unknown): void {
  const message = errorText(error);
  const leftOnClipboard = LEFT_ON_CLIPBOARD.exec(message);
  if (leftOnClipboard) {
    void showToast({
      title: text("Text not typed"),
      message: text("The text could not be typed here and is on the clipboard: paste it with {key}.", {
        key: localPasteKey(leftOnClipboard[1] ?? "Ctrl+V"),
      }),
      toastType: "error",
      duration: NOT_TYPED_TOAST_MS,
    });
    return;
  }
  void showToast({ title: text("Unable to insert transcription."), message, toastType: "error", duration: NOT_TYPED_TOAST_MS });
}

// The turn of one dictation's output among those still finishing: its text
// goes out after `ready`, and `done` lets the next one go.
export interface OutputTurn {
  ready: Promise<void>;
  done(): void;
}

export const FREE_TURN: OutputTurn = { ready: Promise.resolve(), done: () => undefined };

// Hands out turns in the order the dictations were spoken.
export class OutputOrder {
  private last: Promise<void> = Promise.resolve();

  next(): OutputTurn {
    const ready = this.last;
    let release: () => void = () => undefined;
    this.last = new Promise<void>((resolve) => {
      release = resolve;
    });
    let released = false;
    return {
      ready,
      done: () => {
        if (released) return;
        released = true;
        release();
      },
    };
  }
}

export interface RouteResult {
  delivered: boolean;
  remote: boolean;
}

// `sent` is told as soon as the text's call has left, before its answer.
export async function routeTranscriptOutput(
  store: AppStore,
  request: { text: string; mode: string; currentAppId: string | null },
  sent: () => void = () => undefined,
): Promise<RouteResult> {
  const prefs = store.getState().userPrefs;
  const target = prefs?.remoteOutputEnabled ? prefs.remoteTargetDeviceId : null;
  if (target) {
    if (!request.text.trim()) return { delivered: false, remote: true };
    const delivering = invoke("remote_sender_deliver_final_text", {
      args: { targetDeviceId: target, text: request.text, mode: request.mode },
    });
    sent();
    await delivering;
    return { delivered: true, remote: true };
  }
  const keybind = appTargetById(store.getState(), request.currentAppId)?.pasteKeybind ?? null;
  const pasting = invoke("paste", { text: request.text, keybind });
  sent();
  await pasting;
  return { delivered: true, remote: false };
}

export interface TranscriptInput {
  rawTranscript: string;
  toneId: string | null;
  // Still being read when the transcript arrives; only post-processing
  // waits for them.
  a11yInfo: Promise<TextFieldInfo | null>;
  screenContext: Promise<ScreenContextInfo | null>;
  currentApp: AppTarget | null;
  audio: RecordedAudio;
  transcriptionMetadata: TranscriptionMetadata;
  transcriptionWarnings: string[];
}

export interface TranscriptResult {
  transcript: string | null;
  sanitizedTranscript: string | null;
  postProcessMetadata: PostProcessMetadata;
  postProcessWarnings: string[];
  remoteStatus: "sent" | null;
  remoteDeviceId: string | null;
}

export interface Refusal {
  title: string;
  body: string;
  action?: string;
}

export interface RecordingStrategy {
  shouldStoreTranscript(): boolean;
  validateAvailability(): Refusal | null;
  onBeforeStart(): Promise<void>;
  setPhase(phase: "idle" | "recording" | "loading"): Promise<void>;
  handleInterimSegment(segment: string): void;
  handleTranscript(input: TranscriptInput): Promise<TranscriptResult>;
  // Called once, when the recording's first text goes out (to the focused
  // application, the paired device or the conversation); at once when it
  // already has.
  onOutput(listener: () => void): void;
  cleanup(): void;
}

// The once-only output signal of a strategy.
export class OutputSignal {
  private listener: (() => void) | null = null;
  private fired = false;

  listen(listener: () => void): void {
    if (this.fired) listener();
    else this.listener = listener;
  }

  fire(): void {
    if (this.fired) return;
    this.fired = true;
    const listener = this.listener;
    this.listener = null;
    listener?.();
  }
}

export class DictationStrategy implements RecordingStrategy {
  private streamedSegmentCount = 0;
  private streamedProcessedText = "";
  private pasteQueue: Promise<unknown>;
  private uninserted = "";
  private closed = false;
  private readonly output = new OutputSignal();

  constructor(
    private readonly store: AppStore,
    private readonly turn: OutputTurn = FREE_TURN,
  ) {
    this.pasteQueue = turn.ready;
  }

  shouldStoreTranscript(): boolean {
    return true;
  }
  validateAvailability(): Refusal | null {
    return null;
  }
  async onBeforeStart(): Promise<void> {}
  async setPhase(phase: "idle" | "recording" | "loading"): Promise<void> {
    await invoke("set_phase", { phase });
  }
  onOutput(listener: () => void): void {
    this.output.listen(listener);
  }
  // A cancelled or finished dictation outputs nothing more.
  cleanup(): void {
    this.closed = true;
  }

  private realtimeOutputOn(): boolean {
    const state = this.store.getState();
    return (
      state.userPrefs?.realtimeOutputEnabled === true &&
      stylingMode(state) === "manual" &&
      manualStyleId(state) === VERBATIM_STYLE_ID
    );
  }

  handleInterimSegment(segment: string): void {
    if (!this.realtimeOutputOn()) return;
    const clean = sanitizeWithDictionary(this.store.getState(), segment).trim();
    if (!clean) return;
    const piece = this.streamedSegmentCount === 0 ? clean : ` ${clean}`;
    this.streamedProcessedText += piece;
    this.streamedSegmentCount += 1;
    this.pasteQueue = this.pasteQueue.then(() => this.insertStreamed(piece));
  }

  // Streamed text whose insertion failed goes out ahead of the next segment,
  // so nothing is lost and the order holds (while a held hotkey keeps the
  // keyboard, the focused application takes no text).
  private async insertStreamed(piece: string): Promise<boolean> {
    const pending = this.uninserted + piece;
    if (!pending || this.closed) return true;
    this.output.fire();
    try {
      await routeTranscriptOutput(this.store, { text: pending, mode: "dictation", currentAppId: null });
      this.uninserted = "";
      return true;
    } catch (error) {
      this.uninserted = pending;
      logger.error(`Failed to paste interim segment: ${errorText(error)}`);
      return false;
    }
  }

  async handleTranscript(input: TranscriptInput): Promise<TranscriptResult> {
    if (this.streamedSegmentCount > 0) return this.finishStreamed(input);
    return this.finishBulk(input);
  }

  private async finishStreamed(input: TranscriptInput): Promise<TranscriptResult> {
    const sanitized = sanitizeWithDictionary(this.store.getState(), input.rawTranscript);
    await this.pasteQueue;
    if (this.uninserted) {
      const pending = this.uninserted;
      this.uninserted = "";
      try {
        await routeTranscriptOutput(this.store, { text: pending, mode: "dictation", currentAppId: null });
      } catch (error) {
        logger.error(`Failed to paste interim segment: ${errorText(error)}`);
        reportInsertFailure(error);
      }
    }
    logger.verbose(`Streaming dictation complete (${this.streamedSegmentCount} segments)`);
    return {
      transcript: this.streamedProcessedText || sanitized,
      sanitizedTranscript: sanitized,
      postProcessMetadata: {},
      postProcessWarnings: [],
      remoteStatus: null,
      remoteDeviceId: null,
    };
  }

  // Sends one transcript out, after the dictations spoken before it; true
  // when it reached a paired device.
  private async deliver(transcript: string, appId: string | null, sent?: () => void): Promise<boolean> {
    await this.turn.ready;
    if (this.closed) return false;
    this.output.fire();
    const request = { text: `${transcript.trim()} `, mode: "dictation", currentAppId: appId };
    const routed = await routeTranscriptOutput(this.store, request, sent);
    return routed.remote && routed.delivered;
  }

  private async finishBulk(input: TranscriptInput): Promise<TranscriptResult> {
    const state = this.store.getState();
    const prefs = state.userPrefs;
    const remoteTarget = prefs?.remoteOutputEnabled ? prefs.remoteTargetDeviceId : null;
    const steps = languageModelSteps();
    const translationTarget = steps.translationTarget(state);
    const appId = input.currentApp?.id ?? null;
    const warnings: string[] = [];
    let sanitized: string | null = null;
    let transcript: string | null = null;
    let metadata: PostProcessMetadata = {};
    let remoteStatus: "sent" | null = null;
    try {
      sanitized = sanitizeWithDictionary(state, input.rawTranscript);
      if (sanitized) {
        const processed = await steps.postProcess({
          rawTranscript: sanitized,
          toneId: input.toneId,
          screenContext: input.screenContext,
          textFieldInfo: input.a11yInfo,
          translateToLanguage: translationTarget,
        });
        transcript = processed.transcript;
        metadata = processed.metadata;
        warnings.push(...processed.warnings);
        const fallback = processed.fallback ?? null;
        if (transcript.trim() && translationTarget && !processed.appliedTranslation) {
          transcript = await this.translate(transcript, translationTarget, warnings);
        }
        if (transcript) {
          const length = transcript.length;
          // Said once the call has left, not ahead of it.
          const sent = () => logger.verbose(`Routing transcript output (${length} chars, app=${appId ?? "none"})`);
          try {
            if (await this.deliver(transcript, appId, sent)) {
              remoteStatus = "sent";
              showSnackbar(this.store, text("Transcript sent to paired receiver."), { mode: "success" });
            }
            logger.info("Transcript output routed successfully");
            // The text went out unstyled: say so, as when the step fails.
            if (fallback)
              void showToast({ title: text("Post-processing failed — pasted raw transcript"), message: fallback, toastType: "info" });
          } catch (error) {
            logger.error(`Failed to route transcription output: ${errorText(error)}`);
            reportInsertFailure(error);
          }
        }
      }
    } catch (error) {
      const message = errorText(error) || text("An error occurred.");
      logger.error(`Failed to process transcription: ${message}`);
      warnings.push(message);
      if (sanitized && !transcript) {
        logger.warning("Falling back to raw transcript after post-process failure");
        transcript = sanitized;
        try {
          if (await this.deliver(transcript, appId)) remoteStatus = "sent";
          void showToast({ title: text("Post-processing failed — pasted raw transcript"), message, toastType: "info" });
        } catch (fallbackError) {
          logger.error(`Raw fallback paste failed: ${errorText(fallbackError)}`);
          reportInsertFailure(fallbackError);
        }
      } else {
        void showToast({ title: text("Transcription failed"), message, toastType: "error" });
      }
    }
    return {
      transcript,
      sanitizedTranscript: sanitized,
      postProcessMetadata: metadata,
      postProcessWarnings: warnings,
      remoteStatus,
      remoteDeviceId: remoteStatus === "sent" ? remoteTarget ?? null : null,
    };
  }

  private async translate(transcript: string, target: string, warnings: string[]): Promise<string> {
    try {
      const spoken = await resolveDictationLanguage(this.store.getState());
      if (spoken === target) {
        logger.verbose(`Translation target ${target} matches spoken language; skipping`);
        return transcript;
      }
      const translated = await languageModelSteps().translate({ text: transcript, targetLanguage: target, sourceLanguage: spoken });
      warnings.push(...translated.warnings);
      return translated.transcript;
    } catch (error) {
      logger.error(`Translation failed: ${errorText(error)}`);
      warnings.push(`Translation failed: ${errorText(error)}`);
      return transcript;
    }
  }
}
