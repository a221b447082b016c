import { afterEach, describe, expect, it } from "vitest";
import type { FakeTransport } from "../test/fake-transport";
import { withFakeTransport } from "../test/harness";
import { LOCAL_USER_ID } from "./convert";
import { termFromReply, termRepository, termToWritten } from "./term-repo";
import { hotkeyFromReply, hotkeyRepository } from "./hotkey-repo";
import { apiKeyFromReply, apiKeyRepository, updateRequestToWritten } from "./api-key-repo";
import { mergeTones, registerBuiltInTones, toneRepository, type Tone } from "./tone-repo";
import { transcriptionFromReply, transcriptionRepository, transcriptionToWritten } from "./transcription-repo";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));
afterEach(() => {
  registerBuiltInTones(() => []);
});

const logs = () => native.callsTo("plugin:log|log").map((a) => a.message as string);

describe("terms", () => {
  it("read defaults for missing fields, skip unknown keys and turn milliseconds into ISO text", () => {
    expect(termFromReply({ id: "t1", createdAt: 1700000000000, sourceValue: "cloud code", extra: 1 })).toEqual({
      id: "t1",
      createdAt: "2023-11-14T22:13:20.000Z",
      sourceValue: "cloud code",
      destinationValue: "",
      isReplacement: false,
    });
  });

  it("are written with milliseconds, no owner and never deleted", () => {
    const term = termFromReply({ id: "t1", createdAt: 5, sourceValue: "a", destinationValue: "b", isReplacement: true, isDeleted: true });
    expect(termToWritten(term)).toEqual({
      id: "t1",
      createdAt: 5,
      createdByUserId: "",
      sourceValue: "a",
      destinationValue: "b",
      isReplacement: true,
      isDeleted: false,
    });
  });

  it("a term with a time that does not parse is refused before any call", async () => {
    const term = { id: "t", createdAt: "yesterday", sourceValue: "a", destinationValue: "", isReplacement: false };
    await expect(termRepository.createTerm(term)).rejects.toThrow(/Invalid time for createdAt/);
    expect(native.callsTo("term_create")).toHaveLength(0);
  });

  it("list converts every entry and wraps writes under `term`", async () => {
    native.replies.set("term_list", () => [{ id: "a", createdAt: 0 }, "junk", { id: "b", createdAt: 1 }]);
    native.replies.set("term_update", ({ term }) => term);
    expect((await termRepository.listTerms()).map((t) => t.id)).toEqual(["a", "b"]);
    const updated = await termRepository.updateTerm(termFromReply({ id: "a", createdAt: 0, sourceValue: "x" }));
    expect(updated.sourceValue).toBe("x");
    expect(native.callsTo("term_update")[0].term.id).toBe("a");
  });
});

describe("hotkeys", () => {
  it("keep only key names that are text", () => {
    expect(hotkeyFromReply({ id: "h", actionName: "dictate", keys: ["ControlLeft", 3, "Space"] })).toEqual({
      id: "h",
      actionName: "dictate",
      keys: ["ControlLeft", "Space"],
    });
    expect(hotkeyFromReply({ id: "h" }).keys).toEqual([]);
  });

  it("save sends the record under `hotkey` and delete the id", async () => {
    native.replies.set("hotkey_save", ({ hotkey }) => hotkey);
    native.replies.set("hotkey_delete", () => null);
    await hotkeyRepository.saveHotkey({ id: "h", actionName: "dictate", keys: ["Space"] });
    await hotkeyRepository.deleteHotkey("h");
    expect(native.callsTo("hotkey_save")).toEqual([{ hotkey: { id: "h", actionName: "dictate", keys: ["Space"] } }]);
    expect(native.callsTo("hotkey_delete")).toEqual([{ id: "h" }]);
  });
});

describe("API keys", () => {
  it.each([
    [{}, { keySuffix: null, keyFull: null, openRouterConfig: null, includeV1Path: null, createdAt: "1970-01-01T00:00:00.000Z" }],
    [{ openRouterConfig: '{"order":["a"]}' }, { openRouterConfig: { order: ["a"] } }],
    [{ openRouterConfig: "{broken" }, { openRouterConfig: null }],
    [{ openRouterConfig: "[1]" }, { openRouterConfig: null }],
    [{ openRouterConfig: "" }, { openRouterConfig: null }],
    [{ includeV1Path: false, createdAt: 86400000 }, { includeV1Path: false, createdAt: "1970-01-02T00:00:00.000Z" }],
    [{ keyFull: "sk-1234", keySuffix: "1234" }, { keyFull: "sk-1234", keySuffix: "1234" }],
  ])("reply %j reads as %j", (reply, expected) =>
    expect(apiKeyFromReply({ id: "k", name: "n", provider: "groq", ...reply })).toMatchObject(expected),
  );

  it.each([
    [{ id: "k" }, { id: "k" }],
    [{ id: "k", name: "new", key: undefined }, { id: "k", name: "new" }],
    [{ id: "k", openRouterConfig: { order: ["x"] } }, { id: "k", openRouterConfig: '{"order":["x"]}' }],
    [{ id: "k", openRouterConfig: null }, { id: "k", openRouterConfig: "" }],
    [{ id: "k", includeV1Path: false, baseUrl: "http://127.0.0.1:8080" }, { id: "k", includeV1Path: false, baseUrl: "http://127.0.0.1:8080" }],
  ])("update %j sends %j", (request, written) => expect(updateRequestToWritten(request)).toEqual(written));

  it("create wraps the request under `apiKey` with absent options as null", async () => {
    native.replies.set("api_key_create", ({ apiKey }) => ({ ...apiKey, createdAt: 1, keyFull: apiKey.key, key: undefined }));
    const created = await apiKeyRepository.createApiKey({ id: "k", name: "Groq", provider: "groq", key: "gsk_abcd" });
    expect(native.callsTo("api_key_create")[0]).toEqual({
      apiKey: { id: "k", name: "Groq", provider: "groq", key: "gsk_abcd", baseUrl: null, azureRegion: null, includeV1Path: null },
    });
    expect(created.keyFull).toBe("gsk_abcd");
  });

  it("a failed call rejects with the command's text", async () => {
    native.replies.set("api_key_update", () => {
      throw "API key not found after update";
    });
    await expect(apiKeyRepository.updateApiKey({ id: "gone" })).rejects.toBe("API key not found after update");
  });
});

const builtIn = (id: string, sortOrder: number): Tone => ({
  id,
  name: id,
  promptTemplate: `${id} prompt`,
  isSystem: true,
  createdAt: 0,
  sortOrder,
});

describe("tones", () => {
  it("stored tones read as the user's and are written without isSystem", async () => {
    native.replies.set("tone_upsert", ({ tone }) => ({ ...tone, createdAt: 99 }));
    const saved = await toneRepository.upsertTone({ id: "u", name: "Mine", promptTemplate: "p", isSystem: false, createdAt: 0, sortOrder: 2.9 });
    expect(native.callsTo("tone_upsert")[0]).toEqual({ tone: { id: "u", name: "Mine", promptTemplate: "p", createdAt: 0, sortOrder: 2 } });
    expect(saved).toEqual({ id: "u", name: "Mine", promptTemplate: "p", isSystem: false, createdAt: 99, sortOrder: 2 });
  });

  it("the list merges built-in and stored tones by sort order, built-in ids winning", () => {
    const stored = [
      { ...builtIn("mine", 1), isSystem: false },
      { ...builtIn("default", 5), isSystem: false, name: "shadow" },
    ];
    expect(mergeTones([builtIn("default", 0), builtIn("email", 2)], stored).map((t) => t.id)).toEqual(["default", "mine", "email"]);
  });

  it("a failing list falls back to the built-in tones with a warning", async () => {
    registerBuiltInTones(() => [builtIn("verbatim", 1), builtIn("default", 0)]);
    native.replies.set("tone_list", () => {
      throw "database is locked";
    });
    expect((await toneRepository.listTones()).map((t) => t.id)).toEqual(["default", "verbatim"]);
    expect(logs()).toContain("Failed to load user-defined styles, falling back to built-in styles: database is locked");
  });

  it("built-in tones are answered, and refused for writing, without a call", async () => {
    registerBuiltInTones(() => [builtIn("default", 0)]);
    expect((await toneRepository.getTone("default"))?.promptTemplate).toBe("default prompt");
    await expect(toneRepository.deleteTone("default")).rejects.toThrow("System tones cannot be deleted.");
    await expect(toneRepository.upsertTone(builtIn("default", 0))).rejects.toThrow("System tones cannot be modified.");
    expect(native.calls.filter((c) => c.command.startsWith("tone_"))).toEqual([]);
  });

  it("an unknown id asks the native side and may answer none", async () => {
    native.replies.set("tone_get", () => null);
    expect(await toneRepository.getTone("missing")).toBeNull();
    expect(native.callsTo("tone_get")).toEqual([{ id: "missing" }]);
  });
});

describe("transcriptions", () => {
  it("a record with only the required fields reads with every optional field null", () => {
    const record = transcriptionFromReply({ id: "x", transcript: "hello", timestamp: 1000, unknown: true });
    expect(record).toMatchObject({
      id: "x",
      transcript: "hello",
      createdAt: "1970-01-01T00:00:01.000Z",
      createdByUserId: LOCAL_USER_ID,
      isDeleted: false,
      audio: null,
      warnings: null,
      postprocessDurationMs: null,
      remoteStatus: null,
    });
    expect(Object.values(record)).not.toContain(undefined);
  });

  it.each([
    [{ filePath: "/a.wav" }, { filePath: "/a.wav", durationMs: 0 }],
    [{ filePath: "/a.wav", durationMs: 1500 }, { filePath: "/a.wav", durationMs: 1500 }],
    [{ durationMs: 1500 }, null],
    [null, null],
  ])("audio %j reads as %j", (audio, expected) =>
    expect(transcriptionFromReply({ id: "x", transcript: "", timestamp: 0, audio }).audio).toEqual(expected),
  );

  it("writes the time as milliseconds and unset optional fields as null", () => {
    const record = transcriptionFromReply({ id: "x", transcript: "hi", timestamp: 0, warnings: ["slow"], transcriptionDurationMs: 12 });
    record.createdAt = "2024-01-01T00:00:00.000Z";
    record.postprocessDurationMs = 7.6;
    const written = transcriptionToWritten(record);
    expect(written).toMatchObject({
      id: "x",
      timestamp: 1704067200000,
      audio: null,
      warnings: ["slow"],
      transcriptionDurationMs: 12,
      postprocessDurationMs: 8,
      modelSize: null,
    });
    expect(written).not.toHaveProperty("createdAt");
    expect(written).not.toHaveProperty("createdByUserId");
    expect(transcriptionFromReply(written)).toEqual({ ...record, postprocessDurationMs: 8 });
  });

  it.each([
    [{}, { limit: 20, offset: 0 }],
    [{ limit: -5, offset: 2.7 }, { limit: 0, offset: 2 }],
    [{ limit: 50, offset: 100 }, { limit: 50, offset: 100 }],
    [{ limit: Number.NaN }, { limit: 20, offset: 0 }],
  ])("listing %j sends %j", async (page, args) => {
    native.replies.set("transcription_list", () => [{ id: "b", transcript: "", timestamp: 2 }, { id: "a", transcript: "", timestamp: 9 }]);
    const list = await transcriptionRepository.listTranscriptions(page);
    expect(native.callsTo("transcription_list")).toEqual([args]);
    expect(list.map((t) => t.id)).toEqual(["b", "a"]);
  });

  it("create and update wrap the record and convert the reply", async () => {
    native.replies.set("transcription_create", ({ transcription }) => transcription);
    const created = await transcriptionRepository.createTranscription(
      transcriptionFromReply({ id: "n", transcript: "t", timestamp: 42, audio: { filePath: "/x.wav", durationMs: 3 } }),
    );
    expect(native.callsTo("transcription_create")[0].transcription).toMatchObject({ timestamp: 42, audio: { filePath: "/x.wav", durationMs: 3 } });
    expect(created.audio).toEqual({ filePath: "/x.wav", durationMs: 3 });
  });

  it("the stored audio comes back as float samples with its rate", async () => {
    for (const samples of [[0.5, -0.25], new Float32Array([0.5, -0.25])]) {
      native.replies.set("transcription_audio_load", () => ({ samples, sampleRate: 16000 }));
      const audio = await transcriptionRepository.loadTranscriptionAudio("x");
      expect([Array.from(audio.samples), audio.sampleRate]).toEqual([[0.5, -0.25], 16000]);
    }
  });

  it("a missing recording rejects with the native text", async () => {
    native.replies.set("transcription_audio_load", () => {
      throw "No audio snapshot available for this transcription";
    });
    await expect(transcriptionRepository.loadTranscriptionAudio("x")).rejects.toBe("No audio snapshot available for this transcription");
  });
});
