import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport } from "../../bridge";
import { defaultPreferences, LOCAL_USER_ID } from "../../data/user";
import { LocaleProvider } from "../../i18n";
import { StoreProvider } from "../../state/context";
import { createAppStore, type AppState, type AppStore } from "../../state/store";
import { FakeTransport } from "../../test/fake-transport";
import { PillOverlay } from "./PillOverlay";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

class PillTransport extends FakeTransport {
  constructor() {
    super("pill-overlay");
    for (const command of ["plugin:event|emit_to", "set_overlay_window_visible", "restore_overlay_focus", "conceal_overlay_window", "set_pill_level_bars"])
      this.replies.set(command, () => null);
    this.replies.set("reveal_overlay_window", () => "shown");
  }
  override deliver(event: string, payload: unknown): void {
    act(() => super.deliver(event, payload));
  }
  sentToMain(): string[] {
    return this.callsTo("plugin:event|emit_to")
      .filter((a) => a.target === "main")
      .map((a) => a.event);
  }
  visibility(): boolean[] {
    return this.callsTo("set_overlay_window_visible").map((a) => a.visible);
  }
}

let native: PillTransport;
let store: AppStore;
let root: Root;
let host: HTMLElement;

async function mount(visibility: "hidden" | "while_active" | "persistent") {
  store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userPrefs = { ...defaultPreferences(), dictationPillVisibility: visibility };
    d.userById = { [LOCAL_USER_ID]: { id: LOCAL_USER_ID, onboarded: true } as never };
  });
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => {
    root.render(
      <StoreProvider store={store}>
        <LocaleProvider>
          <PillOverlay />
        </LocaleProvider>
      </StoreProvider>,
    );
  });
  await act(async () => undefined);
}

beforeEach(() => {
  native = new PillTransport();
  setTransport(native);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  vi.useRealTimers();
  setTransport(null);
});

const find = (id: string) => host.querySelector<HTMLElement>(`#${id}`);

describe("the pill page", () => {
  it("announces itself to main once it listens, with a transparent page", async () => {
    await mount("while_active");
    expect(native.sentToMain()).toEqual(["overlay_ready"]);
    expect(native.callsTo("plugin:event|emit_to")[0].payload).toEqual({ windowLabel: "pill-overlay" });
    expect(document.body.style.background).toBe("transparent");
  });

  it("shows the window for a recording with the waveform and hides it 250 ms after idle", async () => {
    await mount("while_active");
    vi.useFakeTimers();
    native.deliver("overlay_phase", { phase: "recording" });
    expect(native.visibility().at(-1)).toBe(true);
    expect(find("pill-waveform")?.dataset.active).toBe("true");
    native.deliver("overlay_phase", { phase: "idle" });
    act(() => void vi.advanceTimersByTime(249));
    expect(native.visibility().at(-1)).toBe(true);
    act(() => void vi.advanceTimersByTime(1));
    expect(native.visibility().at(-1)).toBe(false);
    expect(find("pill-waveform")).toBeNull();
  });

  it("a shown pill stays concealed until painted and takes its outline afresh when it changes", async () => {
    await mount("while_active");
    native.deliver("overlay_phase", { phase: "recording" });
    const [concealed] = native.callsTo("conceal_overlay_window");
    expect(concealed.label).toBe("pill-overlay");
    const shownAt = native.calls.findIndex((c) => c.command === "set_overlay_window_visible" && c.args.visible);
    expect(native.calls.findIndex((c) => c.command === "conceal_overlay_window")).toBeLessThan(shownAt);
    const revealed = () => native.callsTo("reveal_overlay_window");
    await vi.waitFor(() => expect(revealed().length).toBeGreaterThan(0));
    expect(revealed()[0].sequence).toBe(concealed.sequence);
    expect(revealed().every((r) => r.sequence >= concealed.sequence)).toBe(true);
    const before = revealed().length;
    native.deliver("pill_expanded", { expanded: true, hovered: true }); // the cancel button comes
    await vi.waitFor(() => expect(revealed().length).toBeGreaterThan(before));
  });

  it("while a dictation could not be transcribed yet, the idle hint says why instead of naming the hotkey", async () => {
    await mount("persistent");
    act(() => store.setState((d) => void (d.transcriptionReadiness = { kind: "downloading", model: "tiny", progress: 0.4, detail: "" })));
    native.deliver("pill_expanded", { expanded: true, hovered: true });
    expect(host.querySelector("[data-role=readiness-hint]")?.textContent).toBe("Downloading the speech model: 40%");
    expect(host.textContent).not.toContain("You can also tap");
    act(() => store.setState((d) => void (d.transcriptionReadiness = { kind: "no-key" })));
    expect(host.querySelector("[data-role=readiness-hint]")?.textContent).toBe("No API key for speech to text");
    act(() => store.setState((d) => void (d.transcriptionReadiness = { kind: "ready" })));
    expect(host.querySelector("[data-role=readiness-hint]")).toBeNull();
    expect(host.textContent).toContain("You can also tap Ctrl + Space");
  });

  it("never shows the window with the hidden setting", async () => {
    await mount("hidden");
    native.deliver("overlay_phase", { phase: "recording" });
    expect(native.visibility()).not.toContain(true);
    expect(find("pill-root")?.dataset.visible).toBe("false");
  });

  it("persistent: hovering the bar offers click to dictate, and a press asks main", async () => {
    await mount("persistent");
    expect(native.visibility()).toEqual([true]);
    expect(host.textContent).not.toContain("Click to dictate");
    native.deliver("pill_expanded", { expanded: true, hovered: true });
    expect(host.textContent).toContain("Click to dictate");
    expect(host.textContent).toContain("You can also tap");
    expect(host.textContent).toContain("You can also tap Ctrl + Space");
    act(() => find("pill")!.click());
    expect(native.callsTo("restore_overlay_focus")).toHaveLength(1);
    expect(native.sentToMain()).toEqual(["overlay_ready", "on-click-dictate"]);
  });

  it("the cancel button appears on hover while recording and sends cancel-dictation", async () => {
    await mount("while_active");
    native.deliver("overlay_phase", { phase: "recording" });
    expect(find("pill-cancel")).toBeNull();
    native.deliver("pill_expanded", { expanded: true, hovered: true });
    act(() => find("pill-cancel")!.click());
    expect(native.sentToMain().at(-1)).toBe("cancel-dictation");
  });

  it("flashes the style chip and sends the style arrows in manual mode", async () => {
    await mount("while_active");
    vi.useFakeTimers();
    act(() =>
      store.setState((d) => {
        d.toneById = { email: { name: "Email" }, chat: { name: "Chat" } } as unknown as AppState["toneById"];
        d.userById = {
          [LOCAL_USER_ID]: { onboarded: true, stylingMode: "manual", activeToneIds: ["email", "chat"] } as never,
        };
      }),
    );
    native.deliver("flash_pill_tooltip", { duration: 400 });
    expect(find("pill-style-name")?.textContent).toBe("Email");
    act(() => void vi.advanceTimersByTime(400));
    expect(find("pill-style-chip")).toBeNull();
    native.deliver("overlay_phase", { phase: "recording" });
    act(() => find("pill-tone-forward")!.click());
    act(() => find("pill-tone-backward")!.click());
    expect(native.sentToMain().slice(-2)).toEqual(["tone-switch-forward", "tone-switch-backward"]);
  });

  it("in agent mode a press talks to the agent and the typing button asks for typing", async () => {
    await mount("while_active");
    act(() => store.setState((d) => void (d.activeRecordingMode = "agent")));
    act(() => find("pill")!.click());
    act(() => find("pill-typing")!.click());
    expect(native.sentToMain().slice(-2)).toEqual(["on-click-agent-talk", "assistant-enable-type-mode"]);
  });

  it("places the level bars for the window to move, without following the levels itself", async () => {
    await mount("while_active");
    const placements = () => native.callsTo("set_pill_level_bars").map((a) => a.bars);
    native.deliver("overlay_phase", { phase: "recording" });
    await act(async () => undefined);
    const recording = placements().at(-1);
    expect(recording).toMatchObject({ width: 120, height: 32, mode: "recording", signalColor: "#ff4d6a", scale: 1 });
    expect(recording.processingColor).toMatch(/^#[0-9a-f]{6}$/i);
    // The page neither hears the reports nor sends anything for them.
    expect(native.listenerCount("recording_level")).toBe(0);
    const sent = placements().length;
    native.deliver("recording_level", { levels: new Array(12).fill(0.5) });
    act(() => store.setState((d) => void (d.audioLevels = [])));
    await act(async () => undefined);
    expect(placements()).toHaveLength(sent);
    native.deliver("overlay_phase", { phase: "loading" });
    await act(async () => undefined);
    expect(placements().at(-1)).toMatchObject({ mode: "loading" });
    expect(find("pill-waveform")?.dataset.processing).toBe("true");
    // Gone with the waveform: the window takes the bars away.
    native.deliver("overlay_phase", { phase: "idle" });
    await act(async () => undefined);
    expect(find("pill-waveform")).toBeNull();
    expect(placements().at(-1)).toBeNull();
  });
});
