import { describe, expect, it } from "vitest";
import type { LocalDevice } from "../settings-state";
import { chooseDevice, downloadProgressText, firstReadyModel, formatBytes } from "./models";

const cpu: LocalDevice = { id: "cpu:0", name: "CPU", mode: "cpu" };
const gpu: LocalDevice = { id: "gpu:0", name: "GPU", mode: "gpu" };
const gpu1: LocalDevice = { id: "gpu:1", name: "GPU 2", mode: "gpu" };

describe("chooseDevice", () => {
  it.each([
    ["gpu-1", [cpu, gpu, gpu1], "gpu:1"],
    ["gpu:7", [cpu, gpu], "gpu:0"],
    ["gpu", [cpu], "cpu:0"],
    ["cpu", [gpu, cpu], "cpu:0"],
    ["cpu", [gpu], "gpu:0"],
    ["metal", [], "cpu"],
  ])("%s among %j keeps %s", (current, devices, expected) => {
    expect(chooseDevice(current, devices as LocalDevice[])).toBe(expected);
  });
});

describe("model choice and progress", () => {
  it("takes the first ready model in list order", () => {
    expect(firstReadyModel({ tiny: { downloaded: true, valid: false }, medium: { downloaded: true, valid: true }, base: { downloaded: true, valid: true } })).toBe("base");
    expect(firstReadyModel({})).toBeNull();
  });

  it.each([
    [Number.NaN, "0 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [5 * 1024 * 1024, "5.00 MB"],
    [3.1 * 1024 ** 3, "3.10 GB"],
  ])("formats %d bytes as %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));

  it.each([
    [{ progress: 0.456, bytesDownloaded: 1536, totalBytes: 4096 }, "46% • 1.5 KB of 4.0 KB"],
    [{ progress: 1.7 }, "100%"],
    [{ bytesDownloaded: 2048 }, "2.0 KB"],
    [{ bytesDownloaded: 0 }, ""],
  ])("progress of %j reads %j", (job, text) => {
    expect(downloadProgressText({ jobId: "j", status: "running", ...job })).toBe(text);
  });
});
