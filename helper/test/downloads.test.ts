// Downloads from the fake model host: progress, each way a download can go
// wrong, validation of the files on disk, and deletion.
import assert from "node:assert/strict";
import { existsSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, beforeEach, describe, it } from "node:test";
import {
  call,
  downloadJob,
  makeFixture,
  startFakeHost,
  startHelper,
  startStand,
  tempDir,
  type FakeHost,
  type Fixture,
  type RunningHelper,
  type Stand,
} from "./support.js";

describe("model downloads", () => {
  let fixture: Fixture;
  let host: FakeHost;

  before(async () => {
    fixture = makeFixture();
    host = await startFakeHost(fixture.hostDir);
  });
  after(() => host?.stop());

  async function helperFor(behaviour: string): Promise<{ helper: RunningHelper; models: string }> {
    const models = tempDir("models");
    const helper = await startHelper("cpu", models, {
      TRANSCRIPTION_HELPER_MANIFEST: fixture.manifestPath,
      TRANSCRIPTION_HELPER_MODELS_URL: host.base(behaviour),
    });
    return { helper, models };
  }

  it("reports rising progress and ends with a valid model", async () => {
    const { helper, models } = await helperFor("slow");
    try {
      const before = await call(helper.base, "GET", "/v1/models/tiny/status?validate=true");
      assert.deepEqual([before.body.downloaded, before.body.valid], [false, false]);
      const jobs = await downloadJob(helper.base, "tiny");
      const last = jobs[jobs.length - 1];
      assert.equal(last.status, "completed", JSON.stringify(last));
      const progress = jobs.map((j) => j.progress);
      assert.ok(progress.some((p) => p > 0 && p < 1), `no progress between 0 and 1 in ${progress}`);
      for (let i = 1; i < progress.length; i++) assert.ok(progress[i] >= progress[i - 1], `progress went back: ${progress}`);
      assert.equal(last.bytesDownloaded, last.totalBytes);
      assert.equal(last.totalBytes, readFileSync(join(fixture.hostDir, "ggml-tiny.bin")).length);
      const status = await call(helper.base, "GET", "/v1/models/tiny/status?validate=true");
      assert.deepEqual([status.body.downloaded, status.body.valid], [true, true]);
      assert.deepEqual(readdirSync(models), ["ggml-tiny.bin"]);
    } finally {
      await helper.stop();
    }
  });

  for (const [behaviour, text] of [
    ["wrong-size", /more than the expected \d+ bytes|offers \d+ bytes where \d+ are expected/],
    ["wrong-digest", /does not match its published checksum/],
    ["missing", /answered 404/],
    ["error", /answered 500/],
  ] as const) {
    it(`fails the job and leaves no model when the host gives ${behaviour}`, async () => {
      const { helper, models } = await helperFor(behaviour);
      try {
        const jobs = await downloadJob(helper.base, "tiny");
        const last = jobs[jobs.length - 1];
        assert.equal(last.status, "failed");
        assert.match(last.error, /^Could not download model 'tiny': /);
        assert.match(last.error, text);
        const status = await call(helper.base, "GET", "/v1/models/tiny/status?validate=true");
        assert.deepEqual([status.body.downloaded, status.body.valid], [false, false]);
        assert.deepEqual(existsSync(models) ? readdirSync(models) : [], []);
      } finally {
        await helper.stop();
      }
    });
  }

  it("fails with what to do when the host cannot be reached", async () => {
    const models = tempDir("models");
    const helper = await startHelper("cpu", models, {
      TRANSCRIPTION_HELPER_MANIFEST: fixture.manifestPath,
      TRANSCRIPTION_HELPER_MODELS_URL: "http://127.0.0.1:9/models",
    });
    try {
      const jobs = await downloadJob(helper.base, "base");
      const last = jobs[jobs.length - 1];
      assert.equal(last.status, "failed");
      assert.match(last.error, /cannot be reached .*Check the internet connection/);
    } finally {
      await helper.stop();
    }
  });
});

describe("models on disk", () => {
  let stand: Stand;
  let helper: RunningHelper;
  let models: string;

  before(async () => {
    stand = await startStand("cpu");
    ({ helper, models } = stand);
  });
  after(() => stand?.stop());
  beforeEach(async () => {
    const jobs = await downloadJob(helper.base, "tiny");
    assert.equal(jobs[jobs.length - 1].status, "completed");
  });

  it("deletes a model, after which it is not downloaded", async () => {
    const deleted = await call(helper.base, "DELETE", "/v1/models/tiny");
    assert.equal(deleted.status, 200);
    assert.equal(deleted.body.deleted, true);
    const status = await call(helper.base, "GET", "/v1/models/tiny/status?validate=false");
    assert.deepEqual([status.body.downloaded, status.body.valid], [false, false]);
    assert.equal(existsSync(join(models, "ggml-tiny.bin")), false);
  });

  it("finds a changed byte only in a full validation, and a wrong size in both", async () => {
    const path = join(models, "ggml-tiny.bin");
    const bytes = readFileSync(path);
    bytes[bytes.length - 10] ^= 0xff;
    writeFileSync(path, bytes);
    const quick = await call(helper.base, "GET", "/v1/models/tiny/status?validate=false");
    assert.deepEqual([quick.body.downloaded, quick.body.valid], [true, true]);
    const full = await call(helper.base, "GET", "/v1/models/tiny/status?validate=true");
    assert.deepEqual([full.body.downloaded, full.body.valid], [true, false]);
    assert.match(full.body.validationError, /does not match its published checksum; download it again/);
    writeFileSync(path, bytes.subarray(0, 1000));
    for (const validate of [true, false]) {
      const short = await call(helper.base, "GET", `/v1/models/tiny/status?validate=${validate}`);
      assert.equal(short.body.valid, false);
      assert.match(short.body.validationError, /has 1000 bytes where \d+ are expected/);
    }
  });

  it("refuses a file of the right size that is no model by its header", async () => {
    const path = join(models, "ggml-tiny.bin");
    const bytes = readFileSync(path);
    bytes.writeUInt32LE(0x12345678, 0);
    writeFileSync(path, bytes);
    const quick = await call(helper.base, "GET", "/v1/models/tiny/status?validate=false");
    assert.equal(quick.body.valid, false);
    assert.match(quick.body.validationError, /is not a Whisper model file \(the file does not start with the GGML magic number\)/);
  });
});
