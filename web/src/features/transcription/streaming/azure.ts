// Azure's continuous recogniser for one recording: the recorder's chunks go
// into a push stream of 16-bit mono PCM at the recorder's rate while the
// user speaks, each recognised phrase is appended to the text, and the stop
// closes the stream and waits at most 2 s for the recogniser to finish.
// The library starts recognition even when the service refuses the key;
// that failure arrives later as a cancellation, and one that comes before
// any phrase makes the finalize fail with its details.
import { logger } from "../../../bridge";
import { convertFloat32ToPCM16 } from "../audio";
import {
  addPhraseList,
  azureSpeechConfig,
  cancellationDetails,
  closeQuietly,
  loadSpeechSdk,
  type AzureTarget,
} from "../providers/azure-sdk";
import { AzureRecognitionError } from "../providers/azure";
import { StreamText } from "./frames";

export const AZURE_FINALIZE_MS = 2000;
const TAG = "[Azure Streaming]";

export interface AzureStreamOptions extends AzureTarget {
  sampleRate: number;
  prompt: string;
}

export interface AzureStreamConnection {
  writeAudioChunk(samples: Float32Array): void;
  // Resolves to the recognised text; rejects when the service cancelled the
  // recognition before it recognised anything.
  finalize(): Promise<string>;
  cleanup(): void;
}

export async function createAzureStreamingSession(options: AzureStreamOptions): Promise<AzureStreamConnection> {
  const sdk = await loadSpeechSdk();
  const stream = sdk.AudioInputStream.createPushStream(sdk.AudioStreamFormat.getWaveFormatPCM(options.sampleRate, 16, 1));
  const recognizer = new sdk.SpeechRecognizer(azureSpeechConfig(sdk, options), sdk.AudioConfig.fromStreamInput(stream));
  addPhraseList(sdk, recognizer, options.prompt);

  const text = new StreamText();
  let recognised = 0;
  let failure: string | null = null;
  let finalized = false;
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    closeQuietly(recognizer);
  };

  recognizer.recognizing = (_, event) => logger.verbose(`${TAG} Recognizing: ${event.result.text?.length ?? 0} chars`);
  recognizer.recognized = (_, event) => {
    if (event.result.reason === sdk.ResultReason.RecognizedSpeech) {
      const phrase = event.result.text ?? "";
      logger.info(`${TAG} Recognized: ${phrase.length} chars`);
      if (phrase.trim()) recognised += 1;
      text.appendFinished(phrase);
    } else if (event.result.reason === sdk.ResultReason.NoMatch) {
      logger.info(`${TAG} No speech could be recognized`);
    }
  };
  recognizer.canceled = (_, event) => {
    const details = cancellationDetails(sdk, event);
    logger.warning(`${TAG} Canceled: ${details}`);
    if (event.reason === sdk.CancellationReason.Error && recognised === 0 && failure === null) {
      failure = `Azure recognition failed: ${details}`;
    }
  };
  recognizer.sessionStarted = () => logger.info(`${TAG} Session started`);
  recognizer.sessionStopped = () => logger.info(`${TAG} Session stopped`);

  try {
    await new Promise<void>((resolve, reject) => recognizer.startContinuousRecognitionAsync(resolve, (error) => reject(new Error(error))));
  } catch (error) {
    close();
    throw new Error(`Failed to start Azure recognition: ${error instanceof Error ? error.message : String(error)}`);
  }
  logger.info(`${TAG} Recognition started at ${options.sampleRate} Hz (${options.locale})`);

  const outcome = (): string => {
    if (failure !== null && recognised === 0) throw new AzureRecognitionError(failure, true);
    return text.current();
  };

  return {
    writeAudioChunk(samples) {
      if (finalized) {
        logger.verbose(`${TAG} Attempted to write chunk after finalization`);
        return;
      }
      const pcm = convertFloat32ToPCM16(samples);
      stream.write(pcm.buffer.slice(pcm.byteOffset, pcm.byteOffset + pcm.byteLength) as ArrayBuffer);
    },
    finalize() {
      if (finalized) return Promise.resolve().then(outcome);
      finalized = true;
      stream.close();
      return new Promise<void>((resolve) => {
        const timer = setTimeout(() => {
          logger.warning(`${TAG} Stopping timed out after ${AZURE_FINALIZE_MS} ms`);
          close();
          resolve();
        }, AZURE_FINALIZE_MS);
        recognizer.stopContinuousRecognitionAsync(
          () => {
            clearTimeout(timer);
            close();
            resolve();
          },
          (error) => {
            logger.warning(`${TAG} Stopping failed: ${error}`);
            clearTimeout(timer);
            close();
            resolve();
          },
        );
      }).then(outcome);
    },
    cleanup() {
      if (!finalized) {
        finalized = true;
        stream.close();
      }
      close();
    },
  };
}
