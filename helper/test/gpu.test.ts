// The GPU helper on Mesa's software Vulkan renderer (the only Vulkan device
// of the test machine): it starts, answers health, lists the device and
// transcribes on it. Its first call compiles the renderer's pipelines and
// takes long; the time-out stretches for a software device.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { call, downloadJob, startStand, testAudio, transcribe, type RunningHelper, type Stand } from "./support.js";

describe("the GPU helper", () => {
  let stand: Stand;
  let helper: RunningHelper;

  before(async () => {
    stand = await startStand("gpu");
    helper = stand.helper;
  });
  after(() => stand?.stop());

  it("answers health as the GPU helper and lists the software renderer as gpu:0", async () => {
    const health = await call(helper.base, "GET", "/health");
    assert.deepEqual([health.status, health.body.status, health.body.mode], [200, "ok", "gpu"]);
    const devices = await call(helper.base, "GET", "/v1/devices");
    assert.equal(devices.body.devices[0].id, "gpu:0");
    assert.match(devices.body.devices[0].name, /llvmpipe/);
    assert.equal(devices.body.devices[0].software, true);
  });

  it("transcribes a session on gpu:0, the same text for other audio once the model is loaded", async () => {
    const jobs = await downloadJob(helper.base, "tiny");
    assert.equal(jobs[jobs.length - 1].status, "completed");
    const texts: string[] = [];
    for (const seed of [1, 2]) {
      const reply = await transcribe(helper.base, "tiny", testAudio(2, 16000, seed), 16000);
      assert.equal(reply.status, 200, `${JSON.stringify(reply.body)}\n${helper.stdout.join("\n")}`);
      assert.equal(reply.body.model, "tiny");
      assert.match(reply.body.inferenceDevice, /^GPU • llvmpipe/);
      assert.ok(reply.body.text.length > 0, JSON.stringify(reply.body));
      texts.push(reply.body.text);
    }
    // The generated model is sure of its words whatever the audio, so a
    // second session that gave other text would mean a broken engine.
    assert.equal(texts[1], texts[0]);
    assert.equal(helper.stdout.filter((l) => /^model .* loaded in/.test(l)).length, 1, "the model stays loaded");
  });
});
