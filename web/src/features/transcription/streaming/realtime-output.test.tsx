import { act } from "react";
import { describe, expect, it } from "vitest";
import { defaultLocalUser, LOCAL_USER_ID } from "../../../data/user";
import { defaultPreferences } from "../../../data/preferences-repo";
import { createAppStore } from "../../../state/store";
import { FakeTransport } from "../../../test/fake-transport";
import { renderWithStore, withFakeTransport } from "../../../test/harness";
import { DictationStrategy } from "../../dictation/output";
import { builtInStyles } from "../../styles/catalogue";
import { RealtimeOutputSwitch } from "./RealtimeOutputSwitch";

let native: FakeTransport;
withFakeTransport((t) => {
  native = t;
  t.replies.set("paste", () => null);
  t.replies.set("user_preferences_set", ({ preferences }) => preferences);
});

function store(options: { realtime: boolean; style: string; styling?: "manual" | "app" }) {
  const s = createAppStore({ persists: false });
  s.setState((d) => {
    d.toneById = Object.fromEntries(builtInStyles().map((style) => [style.id, style]));
    d.userById[LOCAL_USER_ID] = {
      ...defaultLocalUser(),
      stylingMode: options.styling ?? "manual",
      selectedToneId: options.style,
      activeToneIds: ["verbatim", "email"],
    };
    d.userPrefs = { ...defaultPreferences(), realtimeOutputEnabled: options.realtime };
  });
  return s;
}

const input = (rawTranscript: string) => ({
  rawTranscript,
  toneId: null,
  a11yInfo: Promise.resolve(null),
  screenContext: Promise.resolve(null),
  currentApp: null,
  audio: { samples: [0.1], sampleRate: 16000 },
  transcriptionMetadata: {},
  transcriptionWarnings: [],
});

describe("real-time output", () => {
  it("inserts streamed segments in order while recording and keeps them as the transcript", async () => {
    const strategy = new DictationStrategy(store({ realtime: true, style: "verbatim" }));
    strategy.handleInterimSegment("one");
    strategy.handleInterimSegment("  ");
    strategy.handleInterimSegment("two");
    const result = await strategy.handleTranscript(input("one two"));
    expect(native.callsTo("paste").map((c) => c.text)).toEqual(["one", " two"]);
    expect(result.transcript).toBe("one two");
    expect(result.postProcessMetadata).toEqual({});
  });

  it("sends a segment that could not be inserted ahead of the next one, and once more at the end", async () => {
    const answers = [false, true, false, true];
    native.replies.set("paste", () => {
      if (!answers.shift()) throw "the focused application did not take the pasted text";
      return null;
    });
    const s = store({ realtime: true, style: "verbatim" });
    const strategy = new DictationStrategy(s);
    strategy.handleInterimSegment("one");
    strategy.handleInterimSegment("two");
    strategy.handleInterimSegment("three");
    const result = await strategy.handleTranscript(input("one two three"));
    expect(native.callsTo("paste").map((c) => c.text)).toEqual(["one", "one two", " three", " three"]);
    expect(result.transcript).toBe("one two three");
    expect(s.getState().snackbarMessage).toBe("");
  });

  it("says so when the streamed text could not be inserted at all", async () => {
    native.replies.set("paste", () => {
      throw "no focused element";
    });
    native.replies.set("plugin:event|emit_to", () => null);
    const s = store({ realtime: true, style: "verbatim" });
    const strategy = new DictationStrategy(s);
    strategy.handleInterimSegment("one");
    const result = await strategy.handleTranscript(input("one"));
    expect(native.callsTo("paste").map((c) => c.text)).toEqual(["one", "one"]);
    expect(result.transcript).toBe("one");
    // The toast overlay says so: the main window is usually hidden.
    const toasts = native.callsTo("plugin:event|emit_to").filter((a) => a.event === "toast");
    expect(toasts.map((a) => [a.payload.toast.title, a.payload.toast.message])).toEqual([["Unable to insert transcription.", "no focused element"]]);
  });

  it.each([
    ["the switch is off", { realtime: false, style: "verbatim" }],
    ["another style is selected", { realtime: true, style: "email" }],
    ["styling follows the application", { realtime: true, style: "verbatim", styling: "app" as const }],
  ])("inserts nothing while recording when %s", (_, options) => {
    const strategy = new DictationStrategy(store(options));
    strategy.handleInterimSegment("one");
    expect(native.callsTo("paste")).toEqual([]);
  });
});

describe("the real-time output switch", () => {
  const click = async (host: HTMLElement) => {
    const input = host.querySelector<HTMLInputElement>("[data-setting=realtime-output] input[type=checkbox]")!;
    await act(async () => {
      input.click();
      await new Promise((r) => setTimeout(r, 0));
    });
    return input;
  };

  it("saves the preference", async () => {
    const s = store({ realtime: false, style: "verbatim" });
    const { host } = await renderWithStore(<RealtimeOutputSwitch />, s);
    expect(host.textContent).toContain("Real-time output");
    expect(host.textContent).toContain("Only applies to Verbatim mode with supported providers.");
    const checkbox = await click(host);
    expect(native.callsTo("user_preferences_set").at(-1).preferences.realtimeOutputEnabled).toBe(true);
    expect(s.getState().userPrefs?.realtimeOutputEnabled).toBe(true);
    expect(checkbox.checked).toBe(true);
  });

  it("puts the switch back and says so when the save fails", async () => {
    native.replies.set("user_preferences_set", () => {
      throw "disk full";
    });
    const s = store({ realtime: false, style: "verbatim" });
    const { host } = await renderWithStore(<RealtimeOutputSwitch />, s);
    const checkbox = await click(host);
    expect(s.getState().userPrefs?.realtimeOutputEnabled).toBe(false);
    expect(checkbox.checked).toBe(false);
    expect(s.getState().snackbarMessage).toBe("Failed to save real-time output preference. Please try again.");
  });
});
