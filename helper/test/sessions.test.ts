// Transcription sessions on the generated model: the engine's text for
// chunks at 16 and 48 kHz, windows decoded while audio arrives, the missing
// model the page then downloads, and the session's life.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { createEngine } from "../src/engines/cpu.js";
import { toTargetRate } from "../src/resample.js";
import { padShort } from "../src/sessions.js";
import {
  call,
  downloadJob,
  startStand,
  testAudio,
  transcribe,
  waitFor,
  type Fixture,
  type RunningHelper,
  type Stand,
} from "./support.js";
import { join } from "node:path";

// The text the engine gives for `samples` (16 kHz) window by window, as
// the helper runs it.
async function engineText(modelPath: string, samples: Float32Array): Promise<string> {
  const engine = await createEngine();
  await engine.load(modelPath);
  const texts: string[] = [];
  for (let at = 0; at < samples.length; at += 30 * 16000) {
    const window = padShort(samples.subarray(at, at + 30 * 16000));
    const text = (await engine.transcribe(window, { language: "en", threads: 1 })).trim();
    if (text) texts.push(text);
  }
  return texts.join(" ");
}

describe("transcription sessions", () => {
  let stand: Stand;
  let fixture: Fixture;
  let helper: RunningHelper;

  before(async () => {
    stand = await startStand("cpu");
    ({ fixture, helper } = stand);
  });
  after(() => stand?.stop());

  it("answers a session on a missing model with 404 model_not_downloaded, and transcribes once it is downloaded", async () => {
    const missing = await call(helper.base, "POST", "/v1/transcriptions/sessions", { model: "tiny", sampleRate: 16000, language: "en" });
    assert.equal(missing.status, 404);
    assert.equal(missing.body.error.code, "model_not_downloaded");
    const jobs = await downloadJob(helper.base, "tiny");
    assert.equal(jobs[jobs.length - 1].status, "completed");
    const audio = testAudio(2, 16000);
    const reply = await transcribe(helper.base, "tiny", audio, 16000);
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    assert.equal(reply.body.text, await engineText(join(fixture.hostDir, "ggml-tiny.bin"), audio));
    assert.ok(reply.body.text.length > 0);
  });

  it("gives the engine's text for chunks at 16 and at 48 kHz, with the finalize reply's fields", async () => {
    const model = join(fixture.hostDir, "ggml-tiny.bin");
    for (const rate of [16000, 48000]) {
      const audio = testAudio(3, rate, 2);
      const reply = await transcribe(helper.base, "tiny", audio, rate, Math.round(rate / 10));
      assert.equal(reply.status, 200, JSON.stringify(reply.body));
      assert.equal(reply.body.text, await engineText(model, toTargetRate(audio, rate)), `at ${rate} Hz`);
      assert.equal(reply.body.model, "tiny");
      assert.match(reply.body.inferenceDevice, /^CPU • /);
      assert.equal(typeof reply.body.durationMs, "number");
      assert.equal(reply.body.audioDurationMs, 3000);
    }
  });

  it("decodes full windows while the audio arrives, so finalize only decodes the tail", async () => {
    const audio = testAudio(61, 16000, 3);
    const created = await call(helper.base, "POST", "/v1/transcriptions/sessions", { model: "tiny", sampleRate: 16000, language: "en" });
    const path = `/v1/transcriptions/sessions/${created.body.sessionId}`;
    for (let at = 0; at < audio.length; at += 16000) await call(helper.base, "POST", `${path}/chunks`, audio.subarray(at, at + 16000));
    const decoded = () => helper.stdout.filter((l) => l.includes(`session ${created.body.sessionId} window`)).length;
    await waitFor("the two full windows to be decoded before finalize", async () => (decoded() >= 2 ? true : undefined));
    assert.equal(decoded(), 2);
    const finalized = await call(helper.base, "POST", `${path}/finalize`);
    assert.equal(finalized.status, 200);
    assert.equal(finalized.body.windows, 3);
    assert.equal(finalized.body.text, await engineText(join(fixture.hostDir, "ggml-tiny.bin"), audio));
    assert.equal(decoded(), 3);
    const again = await call(helper.base, "POST", `${path}/finalize`);
    assert.deepEqual(again.body, finalized.body, "a repeated finalize gives the same result");
    const late = await call(helper.base, "POST", `${path}/chunks`, audio.subarray(0, 100));
    assert.equal(late.status, 409);
    assert.equal((await call(helper.base, "DELETE", path)).status, 200);
    assert.equal((await call(helper.base, "POST", `${path}/finalize`)).status, 404);
  });

  it("loads a model of the third generation's shape (128 mel bins) and transcribes with it", async () => {
    const jobs = await downloadJob(helper.base, "large");
    assert.equal(jobs[jobs.length - 1].status, "completed", JSON.stringify(jobs[jobs.length - 1]));
    const audio = testAudio(2, 16000, 4);
    const reply = await transcribe(helper.base, "large", audio, 16000);
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    assert.equal(reply.body.model, "large");
    assert.equal(reply.body.text, await engineText(join(fixture.hostDir, "ggml-large-v3.bin"), audio));
  });

  it("refuses bad sessions and chunks with a clear error", async () => {
    const cases: [unknown, number, string][] = [
      [{ model: "tiny" }, 400, "bad_request"],
      [{ model: "tiny", sampleRate: 16000.5 }, 400, "bad_request"],
      [{ model: "enormous", sampleRate: 16000 }, 400, "unknown_model"],
      [{ model: "tiny", sampleRate: 16000, deviceId: "gpu:3" }, 400, "unknown_device"],
    ];
    for (const [body, status, code] of cases) {
      const reply = await call(helper.base, "POST", "/v1/transcriptions/sessions", body);
      assert.equal(reply.status, status, JSON.stringify(body));
      assert.equal(reply.body.error.code, code, JSON.stringify(body));
    }
    const created = await call(helper.base, "POST", "/v1/transcriptions/sessions", { model: "tiny", sampleRate: 16000 });
    const path = `/v1/transcriptions/sessions/${created.body.sessionId}/chunks`;
    const odd = await call(helper.base, "POST", path, new Uint8Array(6));
    assert.equal(odd.status, 400);
    assert.equal(odd.body.error.code, "bad_chunk");
    const nan = await call(helper.base, "POST", path, new Float32Array([0, Number.NaN]));
    assert.equal(nan.status, 400);
    assert.match(nan.body.error.message, /Sample 1 .* not a finite number/);
  });
});
