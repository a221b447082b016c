// An engine call that hangs or crashes fails its own request; the helper
// restarts the engine and the next request is answered.
import assert from "node:assert/strict";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import { call, downloadJob, startStand, testAudio, transcribe, type RunningHelper, type Stand } from "./support.js";

const FAULTY_ENGINE = fileURLToPath(new URL("./fixtures/faulty-engine.js", import.meta.url));

describe("a stuck or crashing engine", () => {
  let stand: Stand;
  let helper: RunningHelper;

  before(async () => {
    stand = await startStand("cpu", {
      TRANSCRIPTION_HELPER_ENGINE_MODULE: FAULTY_ENGINE,
      TRANSCRIPTION_HELPER_ENGINE_TIMEOUT_MS: "8000",
    });
    helper = stand.helper;
    const jobs = await downloadJob(helper.base, "tiny");
    assert.equal(jobs[jobs.length - 1].status, "completed");
  });
  after(() => stand?.stop());

  for (const [fault, first, text] of [
    ["hangs", 0.5, /did not answer within \d+ s and was restarted/],
    ["crashes", -0.5, /stopped unexpectedly \(signal SIGABRT\)/],
  ] as const) {
    it(`fails the finalize whose engine call ${fault}, and answers the next session`, async () => {
      const bad = testAudio(1, 16000);
      bad[0] = first;
      bad[1] = -first;
      const failed = await transcribe(helper.base, "tiny", bad, 16000);
      assert.equal(failed.status, 500);
      assert.equal(failed.body.error.code, "transcription_failed");
      assert.match(failed.body.error.message, text);
      const health = await call(helper.base, "GET", "/health");
      assert.equal(health.status, 200);
      const good = await transcribe(helper.base, "tiny", testAudio(0.5, 16000), 16000);
      assert.equal(good.status, 200, JSON.stringify(good.body));
      assert.ok(good.body.text.length > 0);
    });
  }
});
