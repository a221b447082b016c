// The start-up contract the application's supervisor relies on.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, symlinkSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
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

// The launchers find the program from where they lie, so a build tree moved
// elsewhere and an installed tree start as the build does.
describe("a launcher moved out of the build tree", () => {
  const built = join(dirname(fileURLToPath(import.meta.url)), "..", "..");
  for (const [layout, launcherDir, programLink] of [
    ["a moved build tree", "src", "helper"],
    ["an installed tree", "bin", "lib/lorvo/helper"],
  ] as const) {
    it(`starts and answers health in ${layout}`, async () => {
      const tree = tempDir("tree");
      mkdirSync(join(tree, launcherDir));
      mkdirSync(dirname(join(tree, programLink)), { recursive: true });
      symlinkSync(built, join(tree, programLink));
      const moved = join(tree, launcherDir, "transcription-helper-cpu");
      copyFileSync(launcher("cpu"), moved);
      const helper = await startHelper("cpu", tempDir("models"), {}, moved);
      try {
        const health = await call(helper.base, "GET", "/health");
        assert.deepEqual([health.status, health.body.mode], [200, "cpu"]);
      } finally {
        await helper.stop();
      }
    });
  }

  it("exits with status 127 and says where it looked when the program is not beside it", async () => {
    const alone = join(tempDir("alone"), "transcription-helper-cpu");
    copyFileSync(launcher("cpu"), alone);
    const child = spawn(alone, [], { stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => (stderr += d));
    assert.equal(await new Promise((resolve) => child.on("exit", resolve)), 127);
    assert.match(stderr, /its program is not installed beside .*lib\/lorvo\/helper\/dist\/src\/main\.js/);
  });
});
