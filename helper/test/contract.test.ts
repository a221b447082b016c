// The start-up contract the application's supervisor relies on.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { call, launcher, makeFixture, startHelper, tempDir, type Fixture, type RunningHelper } from "./support.js";

describe("the CPU helper's start-up", () => {
  let fixture: Fixture;
  let helper: RunningHelper;

  before(async () => {
    fixture = makeFixture();
    helper = await startHelper("cpu", tempDir("models"), { TRANSCRIPTION_HELPER_MANIFEST: fixture.manifestPath });
  });
  after(() => helper?.stop());

  it("announces a free port of its own choosing and answers health with its mode", async () => {
    assert.ok(helper.port > 0 && helper.port < 65536);
    const health = await call(helper.base, "GET", "/health");
    assert.equal(health.status, 200);
    assert.equal(health.body.status, "ok");
    assert.equal(health.body.mode, "cpu");
  });

  it("lists the CPU as its one device", async () => {
    const reply = await call(helper.base, "GET", "/v1/devices");
    assert.equal(reply.status, 200);
    assert.equal(reply.body.devices.length, 1);
    assert.equal(reply.body.devices[0].id, "cpu");
    assert.ok(reply.body.devices[0].name.length > 0);
  });

  it("answers unknown routes and models with the API's error body", async () => {
    const route = await call(helper.base, "GET", "/v1/nothing");
    assert.equal(route.status, 404);
    assert.equal(route.body.error.code, "not_found");
    const model = await call(helper.base, "GET", "/v1/models/huge/status?validate=true");
    assert.equal(model.status, 400);
    assert.equal(model.body.error.code, "unknown_model");
  });
});

describe("a helper started without the contract's environment", () => {
  for (const [what, env, text] of [
    ["no models folder", { TRANSCRIPTION_HELPER_MODELS_DIR: "" }, "TRANSCRIPTION_HELPER_MODELS_DIR is not set"],
    ["a port that is no port", { TRANSCRIPTION_HELPER_PORT: "70000" }, "is not a port"],
    ["an unreadable manifest", { TRANSCRIPTION_HELPER_MANIFEST: "/nonexistent/manifest.json" }, "manifest cannot be read"],
  ] as const) {
    it(`exits with status 1 and says why: ${what}`, async () => {
      const child = spawn(launcher("cpu"), [], {
        env: Object.assign({ ...process.env, TRANSCRIPTION_HELPER_PORT: "0", TRANSCRIPTION_HELPER_MODELS_DIR: tempDir("m") }, env),
        stdio: ["ignore", "pipe", "pipe"],
      });
      let stdout = "";
      let stderr = "";
      child.stdout.on("data", (d) => (stdout += d));
      child.stderr.on("data", (d) => (stderr += d));
      const code = await new Promise((resolve) => child.on("exit", resolve));
      assert.equal(code, 1);
      assert.match(stderr, new RegExp(text));
      assert.doesNotMatch(stdout, /TRANSCRIPTION_HELPER_BOUND_PORT/);
    });
  }
});
