// Playback of stored recordings: one at a time in the whole window. Play
// loads the samples, stops whatever else plays and starts a mono buffer at
// the recording's rate; the progress (0..1) follows every animation frame
// and returns to 0 at the end.
import { transcriptionRepository } from "../../../data/transcription-repo";

type Listener = (playingId: string | null, progress: number) => void;

class Playback {
  private context: AudioContext | null = null;
  private source: AudioBufferSourceNode | null = null;
  private frame = 0;
  private listeners = new Set<Listener>();
  playingId: string | null = null;
  progress = 0;

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of this.listeners) listener(this.playingId, this.progress);
  }

  stop(): void {
    cancelAnimationFrame(this.frame);
    const source = this.source;
    this.source = null;
    if (source) {
      source.onended = null;
      try {
        source.stop();
      } catch {
        // Already ended.
      }
    }
    void this.context?.close().catch(() => undefined);
    this.context = null;
    this.playingId = null;
    this.progress = 0;
    this.notify();
  }

  async toggle(id: string, load = transcriptionRepository.loadTranscriptionAudio): Promise<void> {
    if (this.playingId === id) {
      this.stop();
      return;
    }
    const audio = await load(id);
    this.stop();
    if (audio.sampleRate <= 0 || audio.samples.length === 0) throw new Error("No audio samples to play");
    const context = new AudioContext({ sampleRate: audio.sampleRate });
    const buffer = context.createBuffer(1, audio.samples.length, audio.sampleRate);
    buffer.copyToChannel(audio.samples, 0);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    source.onended = () => this.stop();
    this.context = context;
    this.source = source;
    this.playingId = id;
    const started = context.currentTime;
    source.start();
    const tick = () => {
      if (this.source !== source) return;
      this.progress = Math.min(1, (context.currentTime - started) / buffer.duration);
      this.notify();
      this.frame = requestAnimationFrame(tick);
    };
    this.frame = requestAnimationFrame(tick);
    this.notify();
  }
}

export const playback = new Playback();
