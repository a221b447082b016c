import { describe, expect, it } from "vitest";
import { defaultPreferences } from "../../data/user";
import type { AppTarget } from "../../data/app-target-repo";
import {
  appTargetsByName,
  applyIncognito,
  clampDim,
  dictationRunning,
  dimPercentLabel,
  microphoneOptions,
  microphonesFromReply,
  pasteKeybindShown,
  pasteKeybindToStore,
  stylingModeShown,
  stylingModeToStore,
  testPreview,
  waveformBar,
} from "./decisions";
import { encodeWavPcm16 } from "./wav";

const ascii = (bytes: Uint8Array, from: number, to: number) => String.fromCharCode(...bytes.slice(from, to));

describe("encodeWavPcm16", () => {
  it("writes the 44-byte mono 16-bit header for the rate and the sample count", () => {
    const bytes = encodeWavPcm16([0, 0.5, -0.5], 48000);
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(44 + 6);
    expect(ascii(bytes, 0, 4)).toBe("RIFF");
    expect(view.getUint32(4, true)).toBe(36 + 6);
    expect(ascii(bytes, 8, 16)).toBe("WAVEfmt ");
    expect([view.getUint32(16, true), view.getUint16(20, true), view.getUint16(22, true)]).toEqual([16, 1, 1]);
    expect([view.getUint32(24, true), view.getUint32(28, true)]).toEqual([48000, 96000]);
    expect([view.getUint16(32, true), view.getUint16(34, true)]).toEqual([2, 16]);
    expect(ascii(bytes, 36, 40)).toBe("data");
    expect(view.getUint32(40, true)).toBe(6);
  });

  it.each([
    [1, 32767],
    [-1, -32768],
    [0.5, 16384],
    [2, 32767],
    [-3, -32768],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("stores sample %d as %d", (sample, stored) => {
    const bytes = encodeWavPcm16([sample], 16000);
    expect(new DataView(bytes.buffer).getInt16(44, true)).toBe(stored);
  });
});

describe("microphone list", () => {
  it("reads the native rows and drops those without a label", () => {
    expect(
      microphonesFromReply([
        { label: "USB Mic", is_default: true, caution: false },
        { label: "Monitor of Speakers", is_default: false, caution: true },
        { label: "", is_default: false, caution: false },
        { is_default: true },
        null,
      ]),
    ).toEqual([
      { label: "USB Mic", isDefault: true, caution: false },
      { label: "Monitor of Speakers", isDefault: false, caution: true },
    ]);
    expect(microphonesFromReply(null)).toEqual([]);
  });

  const devices = [
    { label: "USB Mic", isDefault: true, caution: false },
    { label: "Webcam", isDefault: false, caution: true },
  ];
  it.each([
    ["no choice", null, ["automatic:", "device:USB Mic", "device:Webcam"]],
    ["a listed device", "Webcam", ["automatic:", "device:USB Mic", "device:Webcam"]],
    ["an unplugged device", "Old Headset", ["automatic:", "device:USB Mic", "device:Webcam", "unavailable:Old Headset"]],
  ])("with %s lists Automatic first and the choice once", (_, chosen, expected) => {
    expect(microphoneOptions(devices, chosen).map((o) => `${o.kind}:${o.value}`)).toEqual(expected);
  });
});

describe("testPreview", () => {
  it.each([
    ["no samples", { samples: [], sampleRate: 16000 }],
    ["a rate of 0", { samples: [0.1], sampleRate: 0 }],
    ["a non-finite rate", { samples: [0.1], sampleRate: Number.NaN }],
    ["no reply", null],
  ])("offers nothing for %s", (_, reply) => expect(testPreview(reply)).toBeNull());

  it("offers a WAV of the samples at the capture's rate", () => {
    for (const samples of [[0.1, 0.2, 0.3], new Float32Array([0.1, 0.2, 0.3])]) {
      const wav = testPreview({ samples, sampleRate: 44100 })!;
      expect(wav.length).toBe(44 + 6);
      expect(new DataView(wav.buffer).getUint32(24, true)).toBe(44100);
    }
  });
});

describe("dim level", () => {
  it.each([
    [0.35, "35%"],
    [0, "0%"],
    [1, "100%"],
    [0.05 * 3, "15%"],
    [1.4, "100%"],
  ])("%d reads %s", (value, label) => expect(dimPercentLabel(value)).toBe(label));

  it.each([
    [-0.2, 0],
    [1.5, 1],
    [0.4, 0.4],
    [Number.NaN, 1],
  ])("saves %d as %d", (value, saved) => expect(clampDim(value)).toBe(saved));
});

describe("incognito", () => {
  it("switching off also stops counting incognito words; switching on keeps the choice", () => {
    const prefs = { ...defaultPreferences(), incognitoModeEnabled: true, incognitoModeIncludeInStats: true };
    applyIncognito(prefs, true);
    expect(prefs.incognitoModeIncludeInStats).toBe(true);
    applyIncognito(prefs, false);
    expect([prefs.incognitoModeEnabled, prefs.incognitoModeIncludeInStats]).toEqual([false, false]);
  });
});

describe("value mappings", () => {
  it.each([
    ["ctrl+v", null],
    ["ctrl+shift+v", "ctrl+shift+v"],
  ])("paste keybind %s is stored as %s", (value, stored) => expect(pasteKeybindToStore(value)).toBe(stored));

  it.each([
    [null, "ctrl+v"],
    ["ctrl+shift+v", "ctrl+shift+v"],
    ["ctrl+alt+v", "ctrl+v"],
  ])("stored paste keybind %s shows as %s", (stored, shown) => expect(pasteKeybindShown(stored)).toBe(shown));

  it("tone mode shows app for none and stores an empty choice as none", () => {
    expect([stylingModeShown(null), stylingModeShown("manual")]).toEqual(["app", "manual"]);
    expect([stylingModeToStore(""), stylingModeToStore("app")]).toEqual([null, "app"]);
  });

  it("sorts applications by name, ignoring case", () => {
    const target = (id: string, name: string): AppTarget =>
      ({ id, name, createdAt: "", toneId: null, iconPath: null, pasteKeybind: null });
    expect(appTargetsByName([target("1", "kitty"), target("2", "Firefox"), target("3", "alacritty")]).map((t) => t.name))
      .toEqual(["alacritty", "Firefox", "kitty"]);
  });
});

describe("dictationRunning", () => {
  it.each([
    ["idle", null, false],
    ["recording", null, true],
    ["loading", null, true],
    ["idle", "dictate", true],
  ])("phase %s with mode %s: %s", (overlayPhase, activeRecordingMode, running) =>
    expect(dictationRunning({ overlayPhase, activeRecordingMode })).toBe(running));
});

describe("waveformBar", () => {
  it.each([
    [0, 0],
    [-0.1, 0],
    [Number.NaN, 0],
    [0.04, 0.26],
    [1, 1],
  ])("level %d draws a bar of %d", (level, bar) => expect(waveformBar(level)).toBeCloseTo(bar, 5));
});
