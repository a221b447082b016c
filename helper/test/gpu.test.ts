// The GPU helper on Mesa's software Vulkan renderer (the only Vulkan device
// of the test machine): it starts, answers health and lists the device.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { call, startStand, type RunningHelper, type Stand } from "./support.js";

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
});
