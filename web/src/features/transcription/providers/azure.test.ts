import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { encodeWav16, WAV_HEADER_BYTES } from "../audio";
import { testApiKeyConnection } from "../../llm-keys/connection";
import { defaultTransports } from "../../llm/http";
import { azurePhrases } from "./azure-sdk";
import { AzureBatchTranscriber, azureTestIntegration, azureTranscribeAudio } from "./azure";
import { FakeAzureSpeech, sameBytes, SINGLE_SHOT_PATH } from "../../../test/azure-speech-fake";

const KEY = "az-key-0123";
let fake: FakeAzureSpeech;

// A ramp over the whole 16-bit range, a different value for every sample.
const ramp = (count: number) => Float32Array.from({ length: count }, (_, i) => ((i % 2000) - 1000) / 1000);

beforeEach(async () => {
  setTransport(new FakeTransport());
  fake = await FakeAzureSpeech.start(KEY);
});

afterEach(async () => {
  await fake.stop();
  setTransport(null);
});

describe("the phrase list", () => {
  it.each([
    ["Kubernetes cluster, Razuva", ["Kubernetes", "cluster", "Razuva"]],
    ["  a,,b ,\tc\n", ["a", "b", "c"]],
    [", ,", []],
    ["", []],
  ])("%j gives %j", (prompt, phrases) => {
    expect(azurePhrases(prompt)).toEqual(phrases);
  });
});

describe("Azure batch recognition", () => {
  it.each([16000, 48000])("at %i Hz sends every PCM byte behind the header and the prompt's phrase list", async (rate) => {
    fake.finalText = "hello from azure";
    const wav = encodeWav16(ramp(Math.round(rate * 1.2)), rate);
    const text = await azureTranscribeAudio({
      apiKey: ` ${KEY} `,
      region: " westeurope ",
      baseUrl: fake.baseUrl,
      wav,
      language: "zh",
      prompt: "Kubernetes cluster, Razuva",
    });
    expect(text).toBe("hello from azure");
    expect(fake.streams).toHaveLength(1);
    const [stream] = fake.streams;
    expect(stream!.path).toBe(SINGLE_SHOT_PATH);
    expect(stream!.query.get("language")).toBe("zh-CN");
    expect(stream!.phrases).toEqual(["Kubernetes", "cluster", "Razuva"]);
    expect(stream!.format).toEqual({ rate, bits: 16, channels: 1 });
    const sent = wav.subarray(WAV_HEADER_BYTES);
    expect(stream!.pcm.length).toBe(sent.length);
    expect(sameBytes(stream!.pcm, sent)).toBe(true);
    expect(stream!.ended).toBe(true);
  });

  it("gives the empty text for no match, and the transcriber's metadata", async () => {
    const result = await new AzureBatchTranscriber(KEY, "eastus", fake.baseUrl).transcribeAudio({
      samples: new Float32Array(3200),
      sampleRate: 16000,
      prompt: "",
      language: "auto",
    });
    expect(result).toEqual({ text: "", metadata: { inferenceDevice: "API • Azure", modelSize: null, transcriptionMode: "api" } });
    expect(fake.streams[0]!.phrases).toEqual([]);
  });

  it("fails with the recognition's details when the key is refused", async () => {
    const request = { apiKey: "wrong", region: "eastus", baseUrl: fake.baseUrl, wav: encodeWav16(ramp(1600), 16000), language: null, prompt: "" };
    await expect(azureTranscribeAudio(request)).rejects.toThrow(/^Azure recognition failed: .+/);
    expect(fake.refused).toBeGreaterThan(0);
    expect(fake.streams).toEqual([]);
  });

  it("fails as a request failure when the host is no address", async () => {
    const request = { apiKey: KEY, region: "eastus", baseUrl: "not a host", wav: encodeWav16(ramp(16), 16000), language: null, prompt: "" };
    await expect(azureTranscribeAudio(request)).rejects.toThrow(/^Azure API request failed: /);
  });
});

describe("the Azure key test", () => {
  it("passes for a key the service takes", async () => {
    await expect(azureTestIntegration(KEY, "eastus", fake.baseUrl)).resolves.toBe(true);
  });

  // The page sees a refused key only as a failed connection: that is a
  // failure with its details, never a pass.
  it("fails for a key the service refuses", async () => {
    await expect(azureTestIntegration("wrong", "eastus", fake.baseUrl)).rejects.toThrow(/^Azure recognition failed: /);
  });

  it("runs for an Azure key in the transcription context", async () => {
    const key = { provider: "azure", keyFull: KEY, baseUrl: fake.baseUrl, includeV1Path: null, postProcessingModel: null, azureRegion: "westeurope" };
    await expect(testApiKeyConnection(key, "transcription", defaultTransports)).resolves.toBe(true);
    await expect(testApiKeyConnection({ ...key, keyFull: "wrong" }, "transcription", defaultTransports)).rejects.toThrow(
      /^Azure recognition failed: /,
    );
  });
});
