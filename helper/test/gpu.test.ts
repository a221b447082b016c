// The GPU helper on Mesa's software Vulkan renderer (the only Vulkan device
// of the test machine): it starts, answers health and lists the device.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { call, downloadJob, makeFixture, startFakeHost, startHelper, tempDir, testAudio, transcribe, type FakeHost, type RunningHelper } from "./support.js";

describe("the GPU helper", () => {
  let host: FakeHost;
  let helper: RunningHelper;

  before(async () => {
    const fixture = makeFixture();
    host = await startFakeHost(fixture.hostDir);
    helper = await startHelper("gpu", tempDir("models"), {
      TRANSCRIPTION_HELPER_MANIFEST: fixture.manifestPath,
      TRANSCRIPTION_HELPER_MODELS_URL: host.base("ok"),
    });
  });
  after(async () => {
    await helper?.stop();
    host?.stop();
  });

  it("answers health as the GPU helper and lists the software renderer as gpu:0", async () => {
    const health = await call(helper.base, "GET", "/health");
    assert.deepEqual([health.status, health.body.status, health.body.mode], [200, "ok", "gpu"]);
    const devices = await call(helper.base, "GET", "/v1/devices");
    assert.equal(devices.body.devices[0].id, "gpu:0");
    assert.match(devices.body.devices[0].name, /llvmpipe/);
    assert.equal(devices.body.devices[0].software, true);
  });

  it("transcribes on its Vulkan device", async () => {
    const jobs = await downloadJob(helper.base, "tiny");
    assert.equal(jobs[jobs.length - 1].status, "completed");
    const reply = await transcribe(helper.base, "tiny", testAudio(2, 16000), 16000);
    assert.equal(reply.status, 200, JSON.stringify(reply.body));
    assert.match(reply.body.inferenceDevice, /^GPU • .*llvmpipe/);
    assert.ok(reply.body.text.length > 0);
  });
});
