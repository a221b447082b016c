// Azure Speech: one single-shot recognition of a WAV through the speech
// service's client library, with the transcription prompt as its phrase
// list; and the key check that runs it on an empty recording.
import { azureLocaleFor } from "../../languages/resolve";
import { encodeWav16, WAV_HEADER_BYTES, wavFor } from "../audio";
import { SegmentedBatchTranscriber, type BatchResult, type TranscribeArgs } from "../segments";
import { errorMessage } from "./http";
import {
  addPhraseList,
  AZURE_DEFAULT_REGION,
  azureSpeechConfig,
  cancellationDetails,
  closeQuietly,
  loadSpeechSdk,
  type Sdk,
} from "./azure-sdk";

export { AZURE_DEFAULT_REGION };

// The PCM format the WAV header declares: rate, bits, channels.
export function wavFormat(wav: Uint8Array): { rate: number; bits: number; channels: number } {
  const view = new DataView(wav.buffer, wav.byteOffset, wav.byteLength);
  return { rate: view.getUint32(24, true), bits: view.getUint16(34, true), channels: view.getUint16(22, true) };
}

// A recognition the service ended with an error; `connection` when it was
// never reached or refused the key (a browser sees both as a failed socket).
export class AzureRecognitionError extends Error {
  constructor(
    message: string,
    readonly connection = false,
  ) {
    super(message);
  }
}

export interface AzureRequest {
  apiKey: string;
  region: string;
  baseUrl?: string | null;
  wav: Uint8Array;
  language: string | null;
  prompt: string;
}

// The whole recording goes out at once: the library's pacing (twice real
// time after the first seconds) is for live audio.
function unthrottledMs(pcmBytes: number, rate: number, bits: number, channels: number): string {
  const bytesPerMs = (rate * (bits / 8) * channels) / 1000;
  const ms = bytesPerMs > 0 ? Math.ceil(pcmBytes / bytesPerMs) : 0;
  return String(Math.max(5000, ms + 1000));
}

export async function azureTranscribeAudio(request: AzureRequest): Promise<string> {
  const sdk = await loadSpeechSdk().catch((error: unknown) => {
    throw new Error(`Azure API request failed: ${errorMessage(error)}`);
  });
  const { rate, bits, channels } = wavFormat(request.wav);
  let recognizer: InstanceType<Sdk["SpeechRecognizer"]> | null = null;
  try {
    const stream = sdk.AudioInputStream.createPushStream(sdk.AudioStreamFormat.getWaveFormatPCM(rate, bits, channels));
    const pcm = request.wav.slice(WAV_HEADER_BYTES);
    stream.write(pcm.buffer);
    stream.close();
    const config = azureSpeechConfig(sdk, {
      apiKey: request.apiKey,
      region: request.region,
      baseUrl: request.baseUrl,
      locale: azureLocaleFor(request.language),
    });
    config.setProperty("SPEECH-TransmitLengthBeforThrottleMs", unthrottledMs(pcm.length, rate, bits, channels));
    recognizer = new sdk.SpeechRecognizer(config, sdk.AudioConfig.fromStreamInput(stream));
    addPhraseList(sdk, recognizer, request.prompt);
    const running = recognizer;
    const result = await new Promise<InstanceType<Sdk["SpeechRecognitionResult"]>>((resolve, reject) =>
      running.recognizeOnceAsync(resolve, (error) => reject(new Error(error))),
    );
    if (result.reason === sdk.ResultReason.RecognizedSpeech) return result.text ?? "";
    if (result.reason === sdk.ResultReason.NoMatch) return "";
    const details = sdk.CancellationDetails.fromResult(result);
    const message = `Azure recognition failed: ${cancellationDetails(sdk, {
      reason: details.reason,
      errorDetails: details.errorDetails,
      errorCode: details.ErrorCode,
    })}`;
    throw new AzureRecognitionError(message, details.ErrorCode === sdk.CancellationErrorCode.ConnectionFailure);
  } catch (error) {
    if (error instanceof AzureRecognitionError) throw error;
    throw new Error(`Azure API request failed: ${errorMessage(error)}`);
  } finally {
    if (recognizer) closeQuietly(recognizer);
  }
}

// Passes when the empty recognition succeeds or fails for a reason that is
// not the key. A refused key reaches the page only as a failed connection,
// so a connection failure is a failure too, with its details.
export async function azureTestIntegration(apiKey: string, region: string, baseUrl?: string | null): Promise<boolean> {
  try {
    await azureTranscribeAudio({ apiKey, region, baseUrl, wav: encodeWav16(new Float32Array(0), 16000), language: null, prompt: "" });
    return true;
  } catch (error) {
    if (error instanceof AzureRecognitionError && error.connection) throw error;
    const message = errorMessage(error).toLowerCase();
    return !message.includes("authentication") && !message.includes("subscription");
  }
}

export class AzureBatchTranscriber extends SegmentedBatchTranscriber {
  constructor(
    private readonly apiKey: string,
    private readonly region: string,
    private readonly baseUrl: string | null = null,
  ) {
    super();
  }

  async transcribeSegment(args: TranscribeArgs): Promise<BatchResult> {
    const text = await azureTranscribeAudio({
      apiKey: this.apiKey,
      region: this.region,
      baseUrl: this.baseUrl,
      wav: wavFor(args.samples, args.sampleRate),
      language: args.language,
      prompt: args.prompt,
    });
    return { text, metadata: { inferenceDevice: "API • Azure", modelSize: null, transcriptionMode: "api" } };
  }
}
