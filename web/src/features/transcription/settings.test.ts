import { describe, expect, it, vi } from "vitest";
import { createAppStore } from "../../state/store";
import { defaultPreferences, type UserPreferences } from "../../data/user";
import {
  helperDeviceId,
  isGpuDevice,
  normaliseDevice,
  normaliseModelSize,
  setPreferencesWriter,
  setTranscriptionDevice,
  setTranscriptionModelSize,
  PREFERENCES_FAILURE,
} from "./settings";

describe("device rules", () => {
  it.each([
    // raw, normalised, is a GPU device, helper device id
    ["", "cpu", false, null],
    [" GPU ", "gpu", true, null],
    ["gpu-1", "gpu:1", true, "gpu:1"],
    ["cpu-12", "cpu:12", false, "cpu:12"],
    ["gpu:0", "gpu:0", true, "gpu:0"],
    ["metal", "cpu", false, null],
    ["gpu-x", "cpu", true, null],
  ])("%j", (raw, normalised, gpu, id) => {
    expect(normaliseDevice(raw)).toBe(normalised);
    expect(isGpuDevice(raw)).toBe(gpu);
    expect(helperDeviceId(raw)).toBe(id);
  });
});

describe("model names", () => {
  it.each([
    ["tiny.en", "tiny"],
    [" Base.EN ", "base"],
    ["small", "small"],
    ["medium.en", "medium"],
    ["large-v3", "large"],
    ["large_v3_turbo", "turbo"],
    ["large-turbo", "turbo"],
    ["", "tiny"],
    ["huge", "tiny"],
  ])("%j is %s", (raw, expected) => expect(normaliseModelSize(raw)).toBe(expected));
});

describe("setters", () => {
  it("store the normalised device at once and save it with the GPU flag", async () => {
    const store = createAppStore({ persists: false });
    const saved: UserPreferences[] = [];
    const writer = vi.fn(async (_s: unknown, change: (p: UserPreferences) => void, failure: string) => {
      const prefs = defaultPreferences();
      change(prefs);
      saved.push(prefs);
      expect(failure).toBe(PREFERENCES_FAILURE);
    });
    setPreferencesWriter(writer);
    try {
      const pending = setTranscriptionDevice(store, "GPU-2");
      expect(store.getState().settings.aiTranscription).toMatchObject({ device: "gpu:2", gpuEnumerationEnabled: true });
      await pending;
      await setTranscriptionModelSize(store, "large-v3-turbo");
      expect(store.getState().settings.aiTranscription.modelSize).toBe("turbo");
    } finally {
      setPreferencesWriter(null);
    }
    expect(saved[0]).toMatchObject({ transcriptionDevice: "gpu:2", gpuEnumerationEnabled: true });
    expect(saved[1]).toMatchObject({ transcriptionModelSize: "turbo" });
  });
});
