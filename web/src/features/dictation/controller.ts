// The one recording that can run at a time, from the hotkey press to the
// teardown after the recorder stopped: recorder and session start and stop,
// the overlay phase, chimes, the dimmed volume, the time limit, the cancel
// confirmation, and the requests of the pill. Every exit path ends in the
// teardown, which restores the volume and leaves the hotkeys ready for a new
// press.
//
// A stopped dictation finishes (transcription, processing, insertion,
// history) on its own once the recorder has handed its audio over, so the
// next press records at once while the earlier ones are still finishing;
// their texts go out in the order they were spoken (OutputOrder). The phase
// returns to idle when nothing records and nothing is finishing.
import { invoke, logger } from "../../bridge";
import { errorText } from "../../core/snackbar";
import { lazy } from "../../core/lazy";
import { readItem, removeItem, writeJson } from "../../core/storage";
import { LOCAL_USER_ID } from "../../data/user";
import type { AppStore } from "../../state/store";
import { failureMessage } from "../llm-keys/failure";
import { showToast, dismissToast } from "../toast/toast";
import type { Platform } from "../hotkeys/keys";
import { styleForDictation } from "../styles/catalogue";
import type { UserWriter } from "../styles/editing";
import type { RecordedAudio } from "./audio";
import { stopRecorder } from "./recorder-stop";
import { recordedLength } from "../transcription/recorded-audio";
import { AgentStrategy, agentConversations, createPillConversation } from "./agent";
import {
  closePendingTranscription,
  createPendingTranscription,
  routeMetadata,
  storeTranscriptionRecord,
  updateStreak,
  type PendingRecord,
} from "./history";
import { DictationStrategy, OutputOrder, type OutputTurn, type RecordingStrategy, type Refusal } from "./output";
import {
  currentAppTarget,
  primaryDictationLanguage,
  transcriptionRoutes,
  type AppTarget,
  type ScreenContextInfo,
  type TextFieldInfo,
  type TranscriptionMetadata,
  type TranscriptionSession,
} from "./seams";
import { formatMessage } from "../../i18n";
import { text } from "./text";
import { AfterOutput } from "./after-output";
import { hotkeyText } from "../hotkeys/key-labels";
import { CANCEL } from "../hotkeys/combos";

export const RECORDING_WARNING_MS = 240000;
export const RECORDING_LIMIT_MS = 300000;
export const CANCEL_WINDOW_MS = 5000;
export const ABORT_TOAST_MS = 8000;
export const INFO_TOAST_MS = 5000;
// The volume in force before a recording dimmed it, kept across a reload so
// the next start can put it back.
export const DIMMED_VOLUME_KEY = "lorvo:dimmed-volume";

export type RecordingMode = "dictate" | "agent";

export interface AbortReason {
  title?: string;
  body: string;
  action?: string;
}

export function alertClip(platform: Platform, osVersion = ""): string {
  if (platform === "macos") return "alert_macos_clip";
  if (platform === "windows") return /^10\.0\.(2[2-9]\d{3})/.test(osVersion) ? "alert_windows_11_clip" : "alert_windows_10_clip";
  return "alert_linux_clip";
}

export function readSavedVolume(): number | null {
  const raw = readItem(DIMMED_VOLUME_KEY);
  if (raw === null) return null;
  const value = Number(JSON.parse(raw));
  return Number.isFinite(value) ? value : null;
}

// How a resolved route reads in the log: its kind and, for a service, the
// provider; the session says whether it streams.
function routeMode(prefs: unknown): string {
  const route = prefs as { kind?: unknown; mode?: unknown } | null;
  return String(route?.kind ?? route?.mode ?? "unknown");
}

function routeLabel(prefs: unknown, session: TranscriptionSession): string {
  const provider = (prefs as { provider?: unknown } | null)?.provider;
  const streaming = session.supportsStreaming() ? "streaming" : "batch";
  return typeof provider === "string" ? `${provider} ${streaming}` : `${routeMode(prefs)} ${streaming}`;
}

export interface ControllerDeps {
  users: UserWriter;
  platform: Platform;
  // Forces every hotkey controller back to idle and forgets the held keys.
  resetHotkeys(): void;
  // Tells the hotkey matching that the stopping flag changed.
  onStoppingChange(): void;
  navigate?(path: string): void;
}

// A stopped recording that is still finishing. `cancelled` drops whatever it
// has not output yet; `after` holds what waits for its text to go out;
// `output` tells that its text has begun to go out, after which a cancel no
// longer reaches it.
interface FinishingDictation {
  session: TranscriptionSession;
  strategy: RecordingStrategy;
  turn: OutputTurn | null;
  cancelled: boolean;
  cleanedUp: boolean;
  output: boolean;
  after: AfterOutput;
}

// The recorder's own refusal while it records for someone else (the
// microphone test of the settings).
const RECORDER_BUSY = "already recording";

// What the stop's queries read. The transcript goes out once the frontmost
// application is known (its style and paste keys); the focused field and
// the screen are awaited only by post-processing.
interface StopContext {
  ready: Promise<AppTarget | null>;
  a11yInfo: Promise<TextFieldInfo | null>;
  screenContext: Promise<ScreenContextInfo | null>;
}

export class DictationController {
  private session: TranscriptionSession | null = null;
  // What each session's route says for a record whose transcription failed.
  private readonly routeOf = new WeakMap<TranscriptionSession, TranscriptionMetadata>();
  private strategy: RecordingStrategy | null = null;
  private savedVolume: number | null = null;
  private warningTimer: ReturnType<typeof setTimeout> | undefined;
  private limitTimer: ReturnType<typeof setTimeout> | undefined;
  private cancelTimer: ReturnType<typeof setTimeout> | undefined;
  private stopping = false;
  private surfacing: Promise<void> | null = null;
  private turn: OutputTurn | null = null;
  private readonly outputOrder = new OutputOrder();
  private readonly finishing = new Set<FinishingDictation>();
  // Resolves when the stop in progress has the recorder's audio; a start
  // asked for meanwhile waits for it.
  private recorderFree: Promise<void> = Promise.resolve();
  private startsWaiting = 0;

  constructor(
    private readonly store: AppStore,
    private readonly deps: ControllerDeps,
  ) {}

  get isStopping(): boolean {
    return this.stopping;
  }

  private set stoppingFlag(value: boolean) {
    this.stopping = value;
    this.deps.onStoppingChange();
  }

  // Hotkey activations.
  activateDictate(): void {
    void updateStreak(this.store, this.deps.users);
    logger.info("Starting dictation recording");
    void this.startRecording({ mode: "dictate" });
  }

  activateAgent(): void {
    if (this.store.getState().assistantInputMode === "type") {
      logger.info("Switching from type mode back to voice mode");
      this.store.setState((d) => void (d.assistantInputMode = "voice"));
      invoke("set_overlay_focusable", { focusable: false }).catch((e) => console.warn(e));
    }
    void updateStreak(this.store, this.deps.users);
    logger.info("Starting agent recording");
    void this.startRecording({ mode: "agent" });
  }

  activateLanguage(language: string): void {
    void this.startRecording({ mode: "dictate", language });
  }

  deactivate(mode: RecordingMode): void {
    void this.stopRecording(mode === "agent" ? "Stopping agent recording" : "Stopping dictation recording");
  }

  private playClip(clip: string): void {
    if (this.store.getState().userById[LOCAL_USER_ID]?.playInteractionChime === false) return;
    invoke("play_audio", { clip }).catch((error) => console.warn(`play_audio ${clip} failed:`, error));
  }

  private startDurationTimers(): void {
    this.clearDurationTimers();
    this.warningTimer = setTimeout(() => {
      logger.warning("Recording duration warning (4 min)");
      void showToast({
        title: text("Recording ending soon"),
        message: text("Audio recording will automatically stop in 60 seconds."),
        toastType: "info",
        duration: INFO_TOAST_MS,
      });
    }, RECORDING_WARNING_MS);
    this.limitTimer = setTimeout(() => {
      logger.warning("Recording auto-stopped (5 min limit)");
      void showToast({
        title: text("Recording stopped"),
        message: text("Audio recording was automatically stopped due to duration limit."),
        toastType: "info",
        duration: INFO_TOAST_MS,
      });
      void this.stopRecording();
    }, RECORDING_LIMIT_MS);
  }

  private clearDurationTimers(): void {
    clearTimeout(this.warningTimer);
    clearTimeout(this.limitTimer);
    this.warningTimer = undefined;
    this.limitTimer = undefined;
  }

  private async dimVolume(): Promise<void> {
    const factor = this.store.getState().userPrefs?.dictationAudioDim ?? 1;
    if (factor >= 1) return;
    try {
      const volume = await invoke<number>("get_system_volume");
      // A stop that ran while the volume was read must not be undone.
      if (!this.session) return;
      this.savedVolume = volume;
      writeJson(DIMMED_VOLUME_KEY, volume);
      await invoke("set_system_volume", { volume: volume * factor });
    } catch (error) {
      logger.verbose(`Failed to dim system volume: ${errorText(error)}`);
    }
  }

  private restoreVolume(): void {
    if (this.savedVolume === null) return;
    const volume = this.savedVolume;
    this.savedVolume = null;
    invoke("set_system_volume", { volume })
      .then(() => removeItem(DIMMED_VOLUME_KEY))
      .catch((error) => logger.verbose(`Failed to restore system volume: ${errorText(error)}`));
  }

  // The page is going away: put the volume back at once. The start-up
  // clean-up of the next page covers the case where this did not finish.
  restoreVolumeOnUnload(): void {
    this.restoreVolume();
  }

  async startRecording(request: { mode: RecordingMode; language?: string }): Promise<void> {
    if (this.stopping) {
      logger.verbose("Start waits for the previous recording's stop");
      this.startsWaiting += 1;
      try {
        await this.recorderFree;
      } finally {
        this.startsWaiting -= 1;
      }
    }
    const state = this.store.getState();
    this.store.setState((d) => {
      d.activeRecordingMode = request.mode;
      d.dictationLanguageOverride = request.language ?? primaryDictationLanguage(state);
    });
    const strategy = this.strategy ?? this.newStrategy(request.mode);
    this.strategy = strategy;
    const refusal = strategy.validateAvailability();
    if (refusal) {
      this.abortRecording(refusal);
      return;
    }
    try {
      const routes = transcriptionRoutes();
      const prefs = await routes.resolveTranscriptionPrefs(this.store.getState());
      const microphone = this.store.getState().userPrefs?.preferredMicrophone ?? null;
      logger.info(`Transcription prefs: mode=${routeMode(prefs)}`);
      const session = routes.createTranscriptionSession(prefs);
      this.routeOf.set(session, routeMetadata(prefs));
      logger.info(`Created transcription session: ${routeLabel(prefs, session)}`);
      this.playClip("start_recording_clip");
      // Segments belong to this dictation's own output even after its stop,
      // when the next recording may already have a strategy of its own.
      if (session.supportsStreaming()) session.setInterimResultCallback((segment) => strategy.handleInterimSegment(segment));
      this.session = session;
      await strategy.onBeforeStart();
      logger.info(`Starting recording (mic=${microphone ?? "default"})`);
      const [, reply] = await Promise.all([
        strategy.setPhase("recording"),
        invoke<{ sampleRate: number }>("start_recording", { args: { preferredMicrophone: microphone } }),
      ]);
      logger.info(`Recording started (sampleRate=${reply.sampleRate})`);
      await session.onRecordingStart(reply.sampleRate);
      if (this.session !== session || this.strategy !== strategy) {
        this.abortRecording();
        return;
      }
      this.startDurationTimers();
      await this.dimVolume();
    } catch (error) {
      this.failStart(error);
    }
  }

  // A dictation's output waits for those spoken before it.
  private newStrategy(mode: RecordingMode): RecordingStrategy {
    if (mode === "agent") return new AgentStrategy(this.store);
    this.turn = this.outputOrder.next();
    return new DictationStrategy(this.store, this.turn);
  }

  private releaseTurn(): void {
    this.turn?.done();
    this.turn = null;
  }

  private failStart(error: unknown): void {
    const raw = errorText(error);
    const message =
      raw === RECORDER_BUSY ? text("The microphone is busy, perhaps with a microphone test. Try again once it is free.") : raw;
    logger.error(`Failed to start recording: ${raw}`);
    this.session?.cleanup();
    this.session = null;
    this.strategy = null;
    this.releaseTurn();
    this.playClip(alertClip(this.deps.platform));
    this.resetRecordingState();
    this.deps.resetHotkeys();
    this.clearDurationTimers();
    this.settlePhase();
    stopRecorder().catch((e) => logger.verbose(`stop_recording failed during error handling: ${errorText(e)}`));
    void showToast({ title: text("Recording failed"), message, toastType: "error", duration: ABORT_TOAST_MS });
  }

  // The recorder's stop is asked before anything else is said or done:
  // `said`, the log line of what asked for the stop, waits with the rest.
  async stopRecording(said?: string): Promise<void> {
    if (this.stopping) {
      if (said) logger.info(said);
      logger.verbose("stopRecording skipped (already stopping)");
      return;
    }
    this.stoppingFlag = true;
    let freeRecorder: () => void = () => undefined;
    this.recorderFree = new Promise<void>((resolve) => {
      freeRecorder = resolve;
    });
    const after = new AfterOutput();
    const job =
      this.session && this.strategy
        ? { session: this.session, strategy: this.strategy, turn: this.turn, cancelled: false, cleanedUp: false, output: false, after }
        : null;
    if (!job) after.open();
    after.run(() => {
      if (said) logger.info(said);
      logger.verbose("stopRecording entered");
    });
    let recorderReleased: () => void = () => undefined;
    const released = new Promise<"released">((resolve) => {
      recorderReleased = () => resolve("released");
    });
    const step = this.stopStep(job, recorderReleased).catch((error: unknown) => {
      const message = errorText(error);
      logger.error(`Error during stopRecording: ${message}`);
      return message;
    });
    if (job) this.addFinishing(job);
    const first = await Promise.race([step.then(() => "finished" as const), released]);
    // The recorder is free: the recording is over, its dictation finishes on.
    this.endRecording(job, first === "released", after);
    this.stoppingFlag = false;
    freeRecorder();
    const abortMessage = await step;
    after.open();
    logger.info(`stopRecording result: shouldContinue=false, abortMessage=${abortMessage ?? "none"}`);
    this.endFinishing(job, abortMessage ? { body: abortMessage } : undefined);
  }

  // The end of the recording part of a stop: what a new recording needs
  // back (timers, volume, hotkeys, the store's recording state). The session
  // and strategy belong to the finishing dictation from now on. The store's
  // recording state only feeds the interface and the cancel combo, so it is
  // put back once the text is out, unless a new recording holds it by then.
  private endRecording(job: FinishingDictation | null, recorderStopped: boolean, after: AfterOutput): void {
    this.clearDurationTimers();
    this.restoreVolume();
    if (job && this.session === job.session) this.session = null;
    if (job && this.strategy === job.strategy) this.strategy = null;
    if (job && this.turn === job.turn) this.turn = null;
    if (!recorderStopped)
      stopRecorder().catch((error) => logger.verbose(`stop_recording failed during abort: ${errorText(error)}`));
    if (this.startsWaiting === 0) after.run(() => this.resetRecordingStateWhenIdle());
    // After a normal stop the keys are up already. Forgetting the held keys
    // then (here and in the listener, whose answer comes later) would take
    // the press of a next dictation that came meanwhile, and its release
    // would never be seen: the hotkeys are reset only when the stop failed.
    if (!recorderStopped && this.startsWaiting === 0) this.deps.resetHotkeys();
    else this.deps.onStoppingChange();
  }

  // The count of dictations awaiting their text only matters once no
  // recording mode holds the cancel hotkey (see resetRecordingState), so a
  // dictation's own changes of it wait until its text is out: a store update
  // at the stop or at the paste would cost the page's thread a render there.
  private addFinishing(job: FinishingDictation): void {
    this.finishing.add(job);
    job.strategy.onOutput(() => {
      job.output = true;
      job.after.run(() => this.countAwaitingOutput());
    });
    job.after.run(() => this.countAwaitingOutput());
  }

  // The end of a finished (or failed, or cancelled) dictation.
  private endFinishing(job: FinishingDictation | null, reason?: AbortReason): void {
    if (job) {
      this.finishing.delete(job);
      this.cleanUpFinishing(job);
      this.countAwaitingOutput();
    }
    if (reason && !job?.cancelled) this.reportAbort(reason);
    this.settlePhase();
  }

  private awaitsOutput(job: FinishingDictation): boolean {
    return !job.cancelled && !job.output;
  }

  private awaitingOutput(): number {
    return [...this.finishing].filter((job) => this.awaitsOutput(job)).length;
  }

  // The cancel hotkey stays enabled while a stopped dictation can still be
  // discarded, however long its transcription takes.
  private countAwaitingOutput(): void {
    const count = this.awaitingOutput();
    if (this.store.getState().dictationsAwaitingOutput === count) return;
    this.store.setState((d) => void (d.dictationsAwaitingOutput = count));
  }

  // Nothing of a cancelled dictation goes out any more; its work under way
  // ends quietly and the phase no longer waits for it.
  private cancelFinishing(job: FinishingDictation): void {
    job.cancelled = true;
    this.finishing.delete(job);
    this.cleanUpFinishing(job);
    this.countAwaitingOutput();
  }

  private cleanUpFinishing(job: FinishingDictation): void {
    job.turn?.done();
    job.after.open();
    if (job.cleanedUp) return;
    job.cleanedUp = true;
    job.session.cleanup();
    job.strategy.cleanup();
  }

  // Idle once nothing records and nothing is finishing; otherwise the
  // running recording or the finishing dictations hold the phase.
  private settlePhase(): void {
    if (this.session || this.strategy || this.stopping || this.startsWaiting > 0 || this.finishing.size > 0) return;
    invoke("set_phase", { phase: "idle" }).catch(() => undefined);
  }

  // The recorder's stop and the context queries start together. The audio
  // is handed over as soon as the recorder has it, so its transcription and
  // store begin while the queries still read the focused field and the
  // frontmost application; each query's answer is its own promise.
  private stopAndQueryContext(
    job: FinishingDictation,
    recorderReleased: () => void,
  ): { audio: Promise<RecordedAudio | null>; context: StopContext } {
    const screenEnabled = this.store.getState().local.screenContextEnabled;
    // The recorder's stop is asked first, then the frontmost application
    // the paste waits for.
    const audio = stopRecorder().catch((error: unknown) => {
      recorderReleased();
      logger.error(`Failed to stop recording: ${errorText(error)}`);
      void showToast({ title: text("Failed to stop recording"), message: errorText(error), toastType: "error", duration: ABORT_TOAST_MS });
      return null;
    });
    // The loading look waits for the text (see AfterOutput); a dictation
    // cancelled or followed by a new recording by then no longer holds it.
    job.after.run(() => {
      if (job.cancelled || this.session || this.strategy) return;
      job.strategy.setPhase("loading").catch((e) => logger.verbose(`set_phase loading failed: ${errorText(e)}`));
    });
    const currentApp = currentAppTarget(this.store.getState()).catch((e) => {
      logger.warning(`Failed to get current app target: ${errorText(e)}`);
      return null;
    });
    // What only post-processing reads is asked when it reads it, never
    // before the stop has answered (until then the page's turns go to the
    // reply the upload waits for). Without post-processing nothing asks:
    // both walk the target application's accessibility tree, and the
    // target, which answers one request at a time, would take them ahead
    // of the paste.
    const stopAnswered = audio.then(() => undefined);
    const a11yInfo = lazy(() =>
      stopAnswered
        .then(() => invoke<TextFieldInfo>("get_text_field_info"))
        .catch((e) => {
          logger.warning(`Failed to get text field info: ${errorText(e)}`);
          return null;
        }),
    );
    const screenContext = screenEnabled
      ? lazy(() =>
          stopAnswered
            .then(() => invoke<ScreenContextInfo>("get_screen_context"))
            .catch((e) => {
              logger.warning(`Failed to get screen context: ${errorText(e)}`);
              return null;
            }),
        )
      : Promise.resolve(null);
    return { audio, context: { ready: currentApp, a11yInfo, screenContext } };
  }

  // Returns the abort message, or null when the stop ended normally.
  private async stopStep(job: FinishingDictation | null, recorderReleased: () => void): Promise<string | null> {
    // The recorder's stop and the frontmost application are asked first;
    // the volume follows in the same moment, the log lines once the text is
    // out.
    const stopped = job ? this.stopAndQueryContext(job, recorderReleased) : null;
    this.clearDurationTimers();
    this.restoreVolume();
    // With a recording the chime waits for the stop's reply, a few
    // milliseconds, and for the upload it starts.
    if (!stopped) this.playClip("stop_recording_clip");
    if (!job || !stopped) {
      logger.info("Stopping recording");
      logger.info(`stopRecordingRaw: refs cleared (session=${this.session !== null}, strategy=${this.strategy !== null})`);
      return null;
    }
    const { strategy, after } = job;
    after.run(() => {
      logger.info("Stopping recording");
      logger.verbose("Invoking stop_recording and fetching a11y info");
    });
    const audio = await stopped.audio;
    if (!audio || recordedLength(audio) === 0) {
      this.playClip("stop_recording_clip");
      recorderReleased();
      logger.warning("stopRecordingRaw: no audio data received");
      return text("No audio data received");
    }
    let pending: PendingRecord | null = null;
    let finalWriteStarted = false;
    // The transcription starts first; the audio store (which names the
    // recording the native side holds) and the pending row come once the
    // text is out, and the row is awaited before the final write or the
    // close.
    const transcribing = this.finishTranscript(job, audio, stopped.context);
    // The transcription's upload has left by now: the chime's call comes
    // after it, not between the stop's reply and the upload.
    this.playClip("stop_recording_clip");
    // The pending row is written once the text is out, or at once for a
    // slow transcript (see AfterOutput), and listed once the text is out.
    const pendingWork: Promise<PendingRecord | null> = strategy.shouldStoreTranscript()
      ? after.opened
          .then(() => createPendingTranscription(this.store, audio, transcribing))
          .catch((error) => {
            logger.error(`Failed to create pending transcription: ${errorText(error)}`);
            return null;
          })
      : Promise.resolve(null);
    // The recorder is handed back once the audio is on its way: what a new
    // recording needs back (hotkeys, overlay, volume) runs after the
    // transcription has started.
    recorderReleased();
    after.run(() => logger.verbose(`Recorder stopped (${recordedLength(audio)} samples at ${audio.sampleRate}Hz)`));
    try {
      const result = await transcribing;
      pending = await pendingWork;
      if (result === "dropped") return null;
      if (strategy.shouldStoreTranscript()) {
        logger.info("Storing transcription");
        finalWriteStarted = true;
        void storeTranscriptionRecord(this.store, this.deps.users, {
          audio,
          rawTranscript: result.rawTranscript,
          sanitizedTranscript: result.sanitizedTranscript,
          transcript: result.transcript,
          transcriptionMetadata: result.metadata,
          postProcessMetadata: result.postProcessMetadata,
          warnings: result.warnings,
          pending,
          remoteStatus: result.remoteStatus,
          remoteDeviceId: result.remoteDeviceId,
        });
      }
      return null;
    } finally {
      // A dictation that ends here without its final write (cancelled while
      // transcribing, or failed on the way) closes its pending row.
      if (!finalWriteStarted) {
        void pendingWork.then((row) => row && closePendingTranscription(this.store, row, job.cancelled ? "cancelled" : "interrupted"));
      }
    }
  }

  private async finishTranscript(job: FinishingDictation, audio: RecordedAudio, stopContext: StopContext) {
    const { session, strategy, after } = job;
    after.run(() => logger.info("Finalizing transcription session"));
    // No session reads the writing style or the field's text, so the
    // transcription does not wait for the context queries.
    const styled = stopContext.ready.then((currentApp) => ({ currentApp, toneId: styleForDictation(this.store.getState(), currentApp) }));
    const sessionContext = lazy(() =>
      Promise.all([styled, stopContext.a11yInfo]).then(([c, a11yInfo]) => ({ toneId: c.toneId, a11yInfo })),
    );
    const finalizing = session.finalize(audio, { context: sessionContext });
    let failure: string | null = null;
    let outcome = { rawTranscript: null as string | null, metadata: {} as TranscriptionMetadata, warnings: [] as string[] };
    try {
      outcome = await finalizing;
    } catch (error) {
      failure = errorText(error) || text("Transcription failed");
      outcome.metadata = this.routeOf.get(session) ?? {};
      logger.error(`STT failed: ${failure}`);
      void showToast({ title: text("Transcription failed"), message: failureMessage(error, failure), toastType: "error" });
    }
    const context = await styled;
    const toneId = context.toneId;
    const raw = outcome.rawTranscript;
    after.run(() =>
      logger.info(
        `Transcription result: rawTranscript=${raw ? `${raw.length} chars` : "empty"}, toneId=${toneId ?? "none"}, app=${context.currentApp?.name ?? "unknown"}`,
      ),
    );
    // Only a dictation's text goes out through the paste; an agent's
    // transcript is its output.
    if (raw && strategy instanceof DictationStrategy) after.restartGrace();
    else after.open();
    if (job.cancelled) {
      logger.info("stopRecordingRaw: refs cleared (session=false, strategy=false)");
      return "dropped" as const;
    }
    // The agent's answer shows in the pill, unless a new recording holds it.
    if (strategy instanceof AgentStrategy && !this.session && !this.stopping) await strategy.setPhase("idle").catch(() => undefined);
    const warnings = failure ? [failure] : [];
    let result = {
      transcript: null as string | null,
      sanitizedTranscript: null as string | null,
      postProcessMetadata: {},
      remoteStatus: null as "sent" | null,
      remoteDeviceId: null as string | null,
    };
    if (raw) {
      after.run(() => logger.info("Post-processing transcript"));
      const handled = await strategy.handleTranscript({
        rawTranscript: raw,
        toneId,
        a11yInfo: stopContext.a11yInfo,
        screenContext: stopContext.screenContext,
        currentApp: context.currentApp,
        audio,
        transcriptionMetadata: outcome.metadata,
        transcriptionWarnings: outcome.warnings,
      });
      after.open();
      warnings.push(...handled.postProcessWarnings);
      result = handled;
    }
    return {
      ...result,
      rawTranscript: raw,
      metadata: outcome.metadata ?? {},
      warnings: [...(outcome.warnings ?? []), ...warnings],
    };
  }

  private resetRecordingStateWhenIdle(): void {
    if (this.session || this.strategy || this.stopping || this.startsWaiting > 0) return;
    this.resetRecordingState();
  }

  // Without a recording mode the count of dictations awaiting their text
  // keeps the cancel hotkey, so it is brought up to date in the same update.
  private resetRecordingState(): void {
    const awaiting = this.awaitingOutput();
    this.store.setState((d) => {
      d.activeRecordingMode = null;
      d.dictationsAwaitingOutput = awaiting;
      d.dictationLanguageOverride = null;
      d.assistantInputMode = "voice";
    });
    invoke("set_overlay_focusable", { focusable: false }).catch((error) => console.warn("set_overlay_focusable failed:", error));
  }

  abortRecording(reason?: AbortReason | Refusal): void {
    const detail = reason ? `, reason=${reason.body.slice(0, 120)}` : "";
    logger.info(`Aborting recording (hasSession=${this.session !== null}, hasStrategy=${this.strategy !== null}${detail})`);
    this.clearDurationTimers();
    clearTimeout(this.cancelTimer);
    this.cancelTimer = undefined;
    this.deps.resetHotkeys();
    this.restoreVolume();
    stopRecorder().catch((error) => logger.verbose(`stop_recording failed during abort: ${errorText(error)}`));
    this.session?.cleanup();
    this.strategy?.cleanup();
    this.session = null;
    this.strategy = null;
    this.releaseTurn();
    this.resetRecordingState();
    this.settlePhase();
    if (reason) this.reportAbort(reason);
  }

  private reportAbort(reason: AbortReason | Refusal): void {
    this.playClip(alertClip(this.deps.platform));
    const toast: Parameters<typeof showToast>[0] = {
      title: reason.title ?? text("Recording stopped"),
      message: reason.body,
      toastType: "error",
      duration: ABORT_TOAST_MS,
    };
    if (reason.action) toast.action = reason.action;
    void showToast(toast);
  }

  // Discards the running recording and every dictation still finishing:
  // nothing of them is output any more.
  cancelAll(): void {
    for (const job of [...this.finishing]) this.cancelFinishing(job);
    this.abortRecording();
  }

  // Discards the newest dictation that has not output yet: the running
  // recording (with its stop, when one is under way), else the latest
  // stopped one still waiting for its text. Older ones go on.
  cancelNewest(): void {
    const running = this.session !== null || this.strategy !== null;
    const jobs = [...this.finishing];
    if (running) {
      const own = jobs.find((job) => job.session === this.session && job.strategy === this.strategy);
      if (own) this.cancelFinishing(own);
      this.abortRecording();
      return;
    }
    const newest = jobs.reverse().find((job) => this.awaitsOutput(job));
    if (!newest) {
      logger.info("Cancel found no dictation that has not output yet");
      return;
    }
    logger.info("Cancelling the newest dictation still finishing");
    this.cancelFinishing(newest);
    this.settlePhase();
  }

  cancelTranscription(): void {
    if (this.cancelTimer !== undefined) {
      clearTimeout(this.cancelTimer);
      this.cancelTimer = undefined;
      void dismissToast().catch(() => undefined);
      this.cancelNewest();
      return;
    }
    this.cancelTimer = setTimeout(() => {
      this.cancelTimer = undefined;
    }, CANCEL_WINDOW_MS);
    showToast({
      // Its own id: the shortcut row "Cancel transcription" takes the id the
      // text rule would give this question.
      title: formatMessage({ id: "cancel_transcription_question", defaultMessage: "Cancel transcription?" }),
      message: this.cancelAgainText(),
      toastType: "info",
      action: "confirm_cancel_transcription",
      duration: CANCEL_WINDOW_MS,
    }).catch((error) => logger.error(`Failed to show cancel transcription toast: ${errorText(error)}`));
  }

  // Names the cancel hotkey when one is set.
  private cancelAgainText(): string {
    const keys = hotkeyText(this.store.getState(), CANCEL, this.deps.platform);
    if (!keys) return text("Press the 'cancel' hotkey again to discard the transcript.");
    return text("Press {keys} again to discard the transcript.", { keys });
  }

  confirmCancel(): void {
    clearTimeout(this.cancelTimer);
    this.cancelTimer = undefined;
    this.cancelNewest();
  }

  async enableTypeMode(): Promise<void> {
    logger.info("Switching to type mode");
    this.clearDurationTimers();
    this.deps.resetHotkeys();
    invoke("set_phase", { phase: "idle" }).catch(() => undefined);
    stopRecorder().catch((error) => logger.verbose(`stop_recording failed during type mode switch: ${errorText(error)}`));
    this.session?.cleanup();
    this.session = null;
    this.store.setState((d) => void (d.assistantInputMode = "type"));
    await invoke("set_overlay_focusable", { focusable: true }).catch((error) => console.warn(error));
  }

  async sendTypedMessage(message: string): Promise<void> {
    if (!message.trim()) return;
    try {
      const id = this.store.getState().pillConversationId ?? (await createPillConversation(this.store));
      logger.info(`Sending typed message (${message.length} chars)`);
      void agentConversations()
        .sendMessage(id, message)
        .catch((error) => logger.error(`Failed to send typed message: ${errorText(error)}`));
    } catch (error) {
      logger.error(`Failed to send typed message: ${errorText(error)}`);
    }
  }

  openPillConversation(conversationId?: string | null): void {
    const id = conversationId ?? this.store.getState().pillConversationId;
    if (id) this.deps.navigate?.(`/dashboard/chats?id=${encodeURIComponent(id)}`);
    if (!this.surfacing) {
      this.surfacing = invoke<void>("surface_main_window")
        .catch(() => logger.error("Failed to surface main window via native command"))
        .finally(() => {
          this.surfacing = null;
        });
    }
    this.abortRecording();
  }

  // The stop when the page goes away while a recording runs: nothing of it
  // can be finished, so the recorder is stopped and the volume restored.
  teardownForUnload(): void {
    this.restoreVolumeOnUnload();
    if (this.session || this.strategy) this.abortRecording();
  }

  dispose(): void {
    this.clearDurationTimers();
    clearTimeout(this.cancelTimer);
    this.teardownForUnload();
  }
}

// Start-up clean-up of what an earlier page may have left: a dimmed volume,
// a running recorder, a phase other than idle.
export async function cleanUpAfterEarlierPage(): Promise<void> {
  const volume = readSavedVolume();
  if (volume !== null) {
    try {
      await invoke("set_system_volume", { volume });
      removeItem(DIMMED_VOLUME_KEY);
      logger.info("Restored the system volume dimmed by an earlier recording");
    } catch (error) {
      logger.warning(`Failed to restore system volume: ${errorText(error)}`);
    }
  }
  await invoke("set_phase", { phase: "idle" }).catch((error) => logger.warning(`Failed to reset overlay phase: ${errorText(error)}`));
  // With nothing recording the recorder answers with no samples at rate 0.
  await stopRecorder().then(
    (left) => {
      if (left.sampleRate > 0) logger.info("Stopped a recording left running by an earlier page");
    },
    () => undefined,
  );
}
