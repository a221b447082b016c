import { afterEach, describe, expect, it, vi } from "vitest";
import { withFakeTransport } from "../../test/harness";
import type { GenerateTextRequest, GenerateTextResult, LanguageModelClient } from "../llm";
import { postProcessTranscript, TIMED_OUT_WARNING, type PipelineDeps, type PostProcessingInput } from "./pipeline";
import { postProcessDictation } from "./dictation";

type Script = (request: GenerateTextRequest) => Promise<string>;

class ScriptedClient implements LanguageModelClient {
  requests: GenerateTextRequest[] = [];
  constructor(private readonly script: Script[]) {}
  async generateText(request: GenerateTextRequest): Promise<GenerateTextResult> {
    this.requests.push(request);
    const step = this.script[this.requests.length - 1];
    if (!step) throw new Error("unexpected request");
    const text = await step(request);
    return { text, metadata: { postProcessingMode: "api", inferenceDevice: "API • Test" } };
  }
  // eslint-disable-next-line require-yield
  async *streamChat(): AsyncGenerator<never> {
    throw new Error("not used");
  }
}

const reply = (text: string): Script => async () => JSON.stringify({ processedTranscription: text });
const raw = (text: string): Script => async () => text;
// Never answers; rejects when the request is aborted, like a real fetch.
const stall: Script = (request) =>
  new Promise((_, reject) => request.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
const afterMs = (ms: number, script: Script): Script => (request) =>
  new Promise((resolve, reject) => setTimeout(() => script(request).then(resolve, reject), ms));

function deps(client: LanguageModelClient | null, change: Partial<PipelineDeps> = {}): PipelineDeps {
  return {
    resolveClient: () => ({ client, apiKeyId: client ? "key-1" : null, warnings: client ? [] : ["No API key configured for API post-processing."] }),
    style: (id) =>
      id === "verbatim"
        ? { id, promptTemplate: "Do not apply any post-processing.", shouldDisablePostProcessing: true }
        : { id: id ?? "default", promptTemplate: "Be polished." },
    styleInstructions: () => "Be polished.",
    resolveDictationLanguage: async () => "en",
    glossary: () => ({ sources: ["Razuva"], replacements: [] }),
    replacementSources: () => [],
    userName: () => "",
    now: () => Date.now(),
    ...change,
  };
}

function input(rawTranscript: string, change: Partial<PostProcessingInput> = {}): PostProcessingInput {
  return { rawTranscript, toneId: "default", screenContext: null, textFieldInfo: null, translateToLanguage: null, ...change };
}

const FORTY = "so we should ship the release on friday ok"; // 42 characters
const TWELVE = "twelve chars";

withFakeTransport();
afterEach(() => {
  vi.useRealTimers();
});

describe("when the model is skipped", () => {
  it("returns the raw text with the resolution warning when no client exists", async () => {
    const result = await postProcessTranscript(input("hello world"), deps(null));
    expect(result).toEqual({
      transcript: "hello world",
      warnings: ["No API key configured for API post-processing."],
      metadata: { postProcessMode: "none" },
      appliedTranslation: false,
      fallback: null,
    });
  });

  it("makes no request for a style that disables post-processing", async () => {
    const client = new ScriptedClient([]);
    const result = await postProcessTranscript(input("um hello", { toneId: "verbatim" }), deps(client));
    expect(client.requests).toHaveLength(0);
    expect(result.metadata).toEqual({ postProcessMode: "none" });
  });

  it("passes a short clean sentence through the gate with zero duration", async () => {
    const client = new ScriptedClient([]);
    const result = await postProcessTranscript(input("Hello there."), deps(client));
    expect(client.requests).toHaveLength(0);
    expect(result.metadata).toEqual({ postProcessMode: "none", postprocessDurationMs: 0 });
  });

  it("sends even a short clean sentence when translation is part of the request", async () => {
    const client = new ScriptedClient([reply("Bonjour.")]);
    const result = await postProcessTranscript(input("Hello there.", { translateToLanguage: "fr" }), deps(client));
    expect(client.requests).toHaveLength(1);
    expect(client.requests[0].promptPrefix).toContain("TRANSLATION: The transcript is dictated in English.");
    expect(result).toMatchObject({ transcript: "Bonjour.", appliedTranslation: true });
  });

  it("does not translate into the language already spoken", async () => {
    const client = new ScriptedClient([]);
    const result = await postProcessTranscript(input("Hello there.", { translateToLanguage: "en" }), deps(client));
    expect(result.appliedTranslation).toBe(false);
    expect(client.requests).toHaveLength(0);
  });
});

describe("the model request", () => {
  it("uses the cleaned reply and records the prompt, key and device", async () => {
    const client = new ScriptedClient([reply("  Send the report to Ada. ")]);
    const result = await postProcessTranscript(input("so um send the report to ada period"), deps(client));
    const request = client.requests[0];
    expect(request).toMatchObject({
      systemCacheable: true,
      expectedOutputChars: 35,
      jsonResponse: { name: "transcription_cleaning" },
    });
    expect(result.transcript).toBe("Send the report to Ada.");
    expect(result.metadata).toMatchObject({
      postProcessMode: "api",
      postProcessDevice: "API • Test",
      postProcessApiKeyId: "key-1",
      postProcessPrompt: request.promptPrefix! + request.prompt,
    });
    expect(result.warnings).toEqual([]);
  });

  it.each([
    ["read already", <T>(value: T) => value],
    ["still being read", <T>(value: T) => Promise.resolve(value)],
  ])("redacts the focused field's text like the screen context, both %s", async (_, given) => {
    const client = new ScriptedClient([reply("ok")]);
    await postProcessTranscript(
      input("log me in please right now", {
        textFieldInfo: given({ textContent: "user: ada password=hunter2", cursorPosition: 26 }),
        screenContext: given({ screenContext: "token: abc card 4111 1111 1111 1111" }),
      }),
      deps(client),
    );
    const prompt = client.requests[0].prompt;
    expect(prompt).not.toContain("hunter2");
    expect(prompt).not.toContain("abc");
    expect(prompt).toContain("user: ada password: [REDACTED]");
    expect(prompt).toContain("Cursor is at position 26.");
    expect(prompt).toContain("token: [REDACTED]");
  });

  it("propagates a failure of the first request", async () => {
    const client = new ScriptedClient([() => Promise.reject(new Error("503 overloaded"))]);
    await expect(postProcessTranscript(input(FORTY), deps(client))).rejects.toThrow("503 overloaded");
  });

  it("rejects an unsupported dictation language and an unknown default style", async () => {
    const client = new ScriptedClient([reply("x")]);
    await expect(postProcessTranscript(input(FORTY, { dictationLanguage: "xx" }), deps(client))).rejects.toThrow(
      "Unsupported dictation language: xx",
    );
    const noStyles = deps(client, {
      styleInstructions: () => {
        throw new Error("Default tone not found in state");
      },
    });
    await expect(postProcessTranscript(input(FORTY), noStyles)).rejects.toThrow("Default tone not found in state");
  });
});

describe("retry rule", () => {
  it.each([
    ["an empty reply to a short transcript is not retried", TWELVE, [reply("")], 1, TWELVE, "came back empty for 12 characters of speech"],
    ["an empty reply to a long transcript is retried once", FORTY, [reply(""), reply("")], 2, FORTY, "came back empty for 42 characters of speech"],
    ["an unreadable reply is retried and the retry is used", TWELVE, [raw("nope"), reply("Twelve chars.")], 2, "Twelve chars.", null],
    ["a failing retry keeps the first outcome", TWELVE, [raw("nope"), () => Promise.reject(new Error("boom"))], 2, TWELVE, "could not be parsed"],
  ])("%s", async (_name, text, script, requests, transcript, reason) => {
    const client = new ScriptedClient(script as Script[]);
    const result = await postProcessTranscript(input(text), deps(client));
    expect(client.requests).toHaveLength(requests as number);
    expect(result.transcript).toBe(transcript);
    if (reason === null) expect(result.warnings).toEqual([]);
    else {
      expect(result.warnings).toHaveLength(1);
      expect(result.warnings[0]).toContain("Post-processing returned an unusable result (");
      expect(result.warnings[0]).toContain(reason as string);
      expect(result.warnings[0].endsWith("; using the raw transcript.")).toBe(true);
    }
  });
});

describe("deadline", () => {
  it("gives up at the deadline, aborts the request and does not retry", async () => {
    vi.useFakeTimers();
    const client = new ScriptedClient([stall]);
    const pending = postProcessTranscript(input(FORTY), deps(client));
    await vi.advanceTimersByTimeAsync(10000 + 5 * FORTY.length - 1);
    expect(client.requests[0].signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const result = await pending;
    expect(client.requests).toHaveLength(1);
    expect(client.requests[0].signal?.aborted).toBe(true);
    expect(result.transcript).toBe(FORTY);
    expect(result.warnings).toEqual([TIMED_OUT_WARNING]);
    expect(result.fallback).toBe(TIMED_OUT_WARNING);
    expect(result.metadata.postProcessMode).toBeNull();
    expect(result.metadata.postprocessDurationMs).toBe(10210);
  });

  it("shares one deadline between both attempts", async () => {
    vi.useFakeTimers();
    const client = new ScriptedClient([afterMs(8000, raw("garbage")), stall]);
    const pending = postProcessTranscript(input(TWELVE), deps(client));
    await vi.advanceTimersByTimeAsync(8000);
    expect(client.requests).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(10060 - 8000);
    const result = await pending;
    expect(client.requests[1].signal?.aborted).toBe(true);
    expect(result.warnings).toEqual([TIMED_OUT_WARNING]);
    expect(result.metadata.postProcessMode).toBe("api");
  });

  it("ignores a reply that arrives after the deadline", async () => {
    vi.useFakeTimers();
    const client = new ScriptedClient([afterMs(30000, reply("Too late."))]);
    const pending = postProcessTranscript(input(TWELVE), deps(client));
    await vi.advanceTimersByTimeAsync(30000);
    expect((await pending).transcript).toBe(TWELVE);
  });
});

describe("dictation entry with translation", () => {
  it("makes one request when the style translates in its own request", async () => {
    const client = new ScriptedClient([reply("Bonjour à tous.")]);
    const result = await postProcessDictation(input("hello everyone", { translateToLanguage: "fr" }), deps(client));
    expect(client.requests).toHaveLength(1);
    expect(result).toMatchObject({ transcript: "Bonjour à tous.", appliedTranslation: true });
  });

  it("makes a separate translation request when the style disables post-processing", async () => {
    const client = new ScriptedClient([reply("Bonjour à tous.")]);
    const result = await postProcessDictation(
      input("hello everyone", { toneId: "verbatim", translateToLanguage: "fr" }),
      deps(client),
    );
    expect(client.requests).toHaveLength(1);
    expect(client.requests[0].jsonResponse?.name).toBe("transcription_translation");
    expect(client.requests[0].system).toContain("Translate the user's text from English into Français.");
    expect(result.transcript).toBe("Bonjour à tous.");
  });

  it("turns a failed translation into a warning and keeps the text", async () => {
    const client = new ScriptedClient([() => Promise.reject(new Error("429 slow down"))]);
    const result = await postProcessDictation(
      input("hello everyone", { toneId: "verbatim", translateToLanguage: "de" }),
      deps(client),
    );
    expect(result.transcript).toBe("hello everyone");
    expect(result.warnings).toEqual(["Translation failed: 429 slow down"]);
  });
});
