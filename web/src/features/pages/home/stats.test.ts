import { describe, expect, it } from "vitest";
import { newTranscription } from "../../../data/transcription-repo";
import { createAppStore } from "../../../state/store";
import { dictateKeyLabels, greetingName, typingMultiplier, wordsPerMinute } from "./stats";

const words = (n: number) => Array.from({ length: n }, () => "word").join(" ");
const rec = (id: string, transcript: string, durationMs: number | null) =>
  newTranscription({ id, transcript, createdAt: "2026-01-01T00:00:00.000Z", audio: durationMs === null ? null : { filePath: "f", durationMs } });

describe("home figures", () => {
  it.each([
    ["5000 ms with 60 words drops the padding", [rec("a", words(60), 5000)], { wpm: 1029, count: 1 }],
    ["3000 ms with 30 words keeps its length", [rec("a", words(30), 3000)], { wpm: 600, count: 1 }],
    ["the mean of the qualifying rates", [rec("a", words(60), 5000), rec("b", words(30), 3000)], { wpm: 814, count: 2 }],
    ["records without audio, length or text are skipped", [rec("a", words(5), null), rec("b", words(5), 0), rec("c", "", 2000)], null],
    ["a failed or cancelled row counts no words and no time", [rec("f", "[Transcription Failed]", 3000), rec("c", "[Transcription Cancelled]", 3000)], null],
    ["beside a failed row only the spoken one counts", [rec("f", "[Transcription Failed]", 3000), rec("a", words(30), 3000)], { wpm: 600, count: 1 }],
  ])("%s", (_name, rows, expected) => {
    expect(wordsPerMinute(rows)).toEqual(expected);
  });

  it.each([
    [40, "1.0"],
    [100, "2.5"],
    [1029, "25.7"],
  ])("%i WPM is %sx typing", (wpm, shown) => expect(typingMultiplier(wpm, "en")).toBe(shown));

  it("writes the multiplier and the key names the locale's way", () => {
    expect(typingMultiplier(212, "de")).toBe("5,3");
    expect(typingMultiplier(212, "zh-CN")).toBe("5.3");
    const state = createAppStore({ persists: false }).getState();
    expect(dictateKeyLabels(state, "linux", "de")).toEqual(["Strg", "Leertaste"]);
    expect(dictateKeyLabels(state, "linux", "fr")).toEqual(["Ctrl", "Espace"]);
    expect(dictateKeyLabels(state, "linux", "ko")).toEqual(["Ctrl", "Space"]);
  });

  it.each([
    ["  Ada ", "Ada"],
    ["   ", null],
    [undefined, null],
  ])("greeting name of %j is %j", (name, shown) => expect(greetingName(name)).toBe(shown));

  it("the hotkey hint shows the stored dictate combo, else the default", () => {
    const store = createAppStore({ persists: false });
    expect(dictateKeyLabels(store.getState(), "linux", "en")).toEqual(["Ctrl", "Space"]);
    store.setState((d) => void (d.hotkeyById.h = { id: "h", actionName: "dictate", keys: ["AltRight", "KeyD"] }));
    expect(dictateKeyLabels(store.getState(), "linux", "en")).toEqual(["Alt", "D"]);
  });
});
