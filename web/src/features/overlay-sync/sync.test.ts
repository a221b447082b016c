import { describe, expect, it, vi } from "vitest";
import { createAppStore } from "../../state/store";
import { preferencesFromReply } from "../../data/user";
import { MIRRORED_SLICES, OverlaySync, mergeSync, type SyncPayload } from "./sync";

function setup() {
  const store = createAppStore({ persists: false });
  const sent: [string, SyncPayload][] = [];
  const frames: (() => void)[] = [];
  const sync = new OverlaySync(
    store.getState,
    async (label, payload) => {
      sent.push([label, payload]);
    },
    (run) => frames.push(run),
  );
  store.subscribe(() => sync.noteChange());
  const frame = () => frames.splice(0).forEach((run) => run());
  return { store, sync, sent, frame };
}

describe("overlay mirror", () => {
  it("sends one update per changed slice per frame, in order, to both overlays", () => {
    const { store, sync, sent, frame } = setup();
    sync.noteChange();
    frame();
    sent.length = 0;
    store.setState((d) => void (d.colorTheme = "ember"));
    store.setState((d) => void (d.pillConversationId = "c1"));
    store.setState((d) => void (d.pillConversationId = "c2"));
    store.setState((d) => void (d.overlayPhase = "recording")); // not mirrored
    expect(sent).toEqual([]);
    frame();
    expect(sent).toEqual([
      ["pill-overlay", { colorTheme: "ember" }],
      ["toast-overlay", { colorTheme: "ember" }],
      ["pill-overlay", { pillConversationId: "c2" }],
      ["toast-overlay", { pillConversationId: "c2" }],
    ]);
  });

  it("sends at the end of the task, without the display frames a hidden main window never gets", async () => {
    const frame = vi.spyOn(globalThis, "requestAnimationFrame").mockImplementation(() => 0);
    const store = createAppStore({ persists: false });
    const sent: [string, SyncPayload][] = [];
    const sync = new OverlaySync(store.getState, async (label, payload) => void sent.push([label, payload]));
    store.subscribe(() => sync.noteChange());
    sync.noteChange();
    await Promise.resolve();
    sent.length = 0;
    store.setState((d) => void (d.colorTheme = "ember"));
    store.setState((d) => void (d.colorTheme = "signal"));
    store.setState((d) => void (d.colorTheme = "ember"));
    expect(sent).toEqual([]);
    await Promise.resolve();
    expect(sent).toEqual([
      ["pill-overlay", { colorTheme: "ember" }],
      ["toast-overlay", { colorTheme: "ember" }],
    ]);
    frame.mockRestore();
  });

  it("a new object with the same value is not sent again", () => {
    const { store, sync, sent, frame } = setup();
    sync.noteChange();
    frame();
    sent.length = 0;
    store.setState((d) => void (d.hotkeyById = {}));
    frame();
    expect(sent).toEqual([]);
  });

  it("an overlay that announces itself gets every slice, without secrets", () => {
    const { store, sync, sent } = setup();
    store.setState((d) => void (d.userPrefs = preferencesFromReply({ openclawToken: "s3cret", transcriptionMode: "api" })));
    sync.overlayReady("toast-overlay");
    sync.overlayReady("settings");
    expect(sent).toHaveLength(1);
    const [label, payload] = sent[0];
    expect(label).toBe("toast-overlay");
    expect(Object.keys(payload)).toEqual([...MIRRORED_SLICES]);
    expect(payload.userPrefs).toMatchObject({ transcriptionMode: "api" });
    expect(JSON.stringify(payload)).not.toContain("s3cret");
  });

  it("the overlay merges only mirrored slices", () => {
    const overlay = createAppStore({ persists: false });
    overlay.setState((d) => mergeSync(d, { colorTheme: "ember", initialized: true }));
    expect([overlay.getState().colorTheme, overlay.getState().initialized]).toEqual(["ember", false]);
  });
});
