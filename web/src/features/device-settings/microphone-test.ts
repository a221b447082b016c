// The microphone test of the microphone dialog: one short recording through
// the same native commands a dictation uses, played back as a WAV preview.
// A dictation always wins the microphone: when one starts, the test stops
// without a word, and a test that is still starting leaves the running
// capture to the dictation instead of stopping it under its feet.
import { invoke, logger } from "../../bridge";
import { errorText } from "../../core/snackbar";
import type { AppStore } from "../../state/store";
import { dictationRunning, testPreview } from "./decisions";
import { say } from "./messages";
import { stopRecorder, stopRecorderWithSamples } from "../dictation/recorder-stop";

export type TestState = "idle" | "starting" | "recording" | "stopping";

export interface TestView {
  state: TestState;
  message: string | null;
  preview: Uint8Array | null;
}

const IDLE: TestView = { state: "idle", message: null, preview: null };

export class MicrophoneTest {
  private view: TestView = IDLE;
  private listeners = new Set<() => void>();
  // Bumped by every start and by every silent stop, so the replies of a run
  // that was given up are dropped.
  private run = 0;
  private unwatch: (() => void) | null = null;

  constructor(private readonly store: AppStore) {}

  snapshot = (): TestView => this.view;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Watches the store for a dictation starting. The store's listeners run
  // inside the dictation's first state change, so the stop is on its way
  // before the dictation asks for the microphone.
  attach(): () => void {
    this.unwatch?.();
    this.unwatch = this.store.subscribe((state) => {
      if (this.view.state !== "idle" && dictationRunning(state)) this.abandon();
    });
    return () => {
      this.unwatch?.();
      this.unwatch = null;
      this.cancel();
    };
  }

  // The dialog closed: stop without a word.
  cancel(): void {
    this.abandon();
  }

  async start(microphone: string | null): Promise<void> {
    if (this.view.state !== "idle" || dictationRunning(this.store.getState())) return;
    const run = ++this.run;
    this.set({ state: "starting", message: null, preview: null });
    try {
      await invoke("start_recording", { args: { preferredMicrophone: microphone } });
    } catch (error) {
      if (run !== this.run) return;
      console.error("Failed to start microphone test", error);
      logger.error(`Failed to start microphone test: ${errorText(error)}`);
      this.set({ state: "idle", message: say("startTestFailed"), preview: null });
      return;
    }
    if (run !== this.run) {
      this.stopGivenUpStart();
      return;
    }
    this.set({ ...this.view, state: "recording" });
  }

  async finish(): Promise<void> {
    if (this.view.state !== "recording") return;
    const run = this.run;
    this.set({ ...this.view, state: "stopping" });
    let view: TestView;
    try {
      const reply = await stopRecorderWithSamples();
      const preview = testPreview(reply);
      view = { state: "idle", message: preview ? null : say("noAudio"), preview };
    } catch (error) {
      console.error("Failed to stop microphone test", error);
      logger.error(`Failed to stop microphone test: ${errorText(error)}`);
      view = { state: "idle", message: say("stopTestFailed"), preview: null };
    }
    if (run !== this.run) return;
    this.clearLevels();
    this.set(view);
  }

  // The silent stop: no message, no preview. A capture the test started is
  // stopped; one still starting is stopped once it lands (below). The view
  // goes idle first, so the store changes made here do not stop it twice.
  private abandon(): void {
    const { state } = this.view;
    if (state === "idle") return;
    this.run += 1;
    this.set(IDLE);
    if (state === "recording") this.stopSilently();
    this.clearLevels();
  }

  // A start still in flight when the test was given up: once it lands, a
  // running dictation owns whatever capture runs (its own start found ours
  // or ours found its); with no dictation the capture is an orphan.
  private stopGivenUpStart(): void {
    if (dictationRunning(this.store.getState())) return;
    this.stopSilently();
  }

  private stopSilently(): void {
    stopRecorder().catch((error) => logger.verbose(`Silent microphone test stop failed: ${errorText(error)}`));
  }

  private clearLevels(): void {
    if (this.store.getState().audioLevels.length > 0) this.store.setState((draft) => void (draft.audioLevels = []));
  }

  private set(view: TestView): void {
    this.view = view;
    for (const listener of this.listeners) listener();
  }
}
