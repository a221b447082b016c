import { act } from "react";
import type { Root } from "react-dom/client";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport } from "../../../bridge";
import { FakeTransport } from "../../../test/fake-transport";
import { renderWithStore, typeInto } from "../../../test/harness";
import { createAppStore, type AppStore } from "../../../state/store";
import { defaultLocalUser } from "../../../data/user";
import { builtInStyles, type WritingStyle } from "../../styles/catalogue";
import { canConfirm, cardChips, libraryOrder, promptSummary, STYLE_EXAMPLE_IDS, STYLE_EXAMPLES, toggledShortlist } from "./decisions";
import { messageId } from "../../../i18n";
import english from "../../../i18n/messages/en.json";
import { TonesPage } from "./TonesPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mine = (id: string, sortOrder: number): WritingStyle => ({ id, name: `Mine ${id}`, promptTemplate: "Be brief.", isSystem: false, createdAt: sortOrder, sortOrder });

describe("tone decisions", () => {
  it.each(Object.entries(STYLE_EXAMPLES))("the %s example reads as its own text from the catalogue", (styleId, example) => {
    const id = STYLE_EXAMPLE_IDS[styleId] ?? messageId(example);
    expect((english as Record<string, string>)[id]).toBe(example);
  });

  it("lists the user's styles first, then the built-ins by sort order", () => {
    const styles = [builtInStyles()[2], mine("u1", 11), builtInStyles()[0]];
    expect(libraryOrder(styles).map((s) => s.id)).toEqual(["u1", "default", "email"]);
  });

  it.each([
    ["manual, selected", "manual", "default", null, ["selected"]],
    ["app, default", "app", "x", "default", ["default"]],
    ["app, not the default", "app", "default", "email", []],
  ] as const)("chips of a built-in: %s", (_name, mode, manualId, defaultId, chips) => {
    expect(cardChips(builtInStyles()[0], mode, manualId, defaultId)).toEqual(chips);
  });

  it("a user style carries the Yours chip", () => {
    expect(cardChips(mine("u", 1), "app", "default", null)).toEqual(["yours"]);
  });

  it.each([
    ["- Keep it short\n- No  greetings\n\n", "Keep it short. No greetings"],
    ["One line", "One line"],
  ])("summary of %j", (prompt, summary) => expect(promptSummary(prompt)).toBe(summary));

  it.each([
    ["adds in display order", ["a", "b", "c"], ["c"], "a", ["a", "c"]],
    ["removes one of several", ["a", "b", "c"], ["a", "c"], "a", ["c"]],
    ["keeps the last one", ["a", "b"], ["b"], "b", null],
    ["drops ids no longer visible", ["a", "b"], ["gone", "a"], "b", ["a", "b"]],
  ])("shortlist toggle %s", (_name, order, list, id, expected) => {
    expect(toggledShortlist(order, list, id)).toEqual(expected);
  });

  it.each([
    ["create with both fields", "create", { name: " N ", prompt: " P " }, null, false, true],
    ["create with an empty prompt", "create", { name: "N", prompt: "   " }, null, false, false],
    ["while saving", "create", { name: "N", prompt: "P" }, null, true, false],
    ["edit without a change after trimming", "edit", { name: " N", prompt: "P " }, { name: "N", prompt: "P" }, false, false],
    ["edit with a changed prompt", "edit", { name: "N", prompt: "Q" }, { name: "N", prompt: "P" }, false, true],
  ] as const)("confirm: %s", (_name, mode, fields, original, saving, allowed) => {
    expect(canConfirm(mode, fields, original, saving)).toBe(allowed);
  });
});

let transport: FakeTransport;
const roots: Root[] = [];
beforeEach(() => {
  transport = new FakeTransport();
  transport.replies.set("tone_upsert", (args: { tone: Record<string, unknown> }) => args.tone);
  transport.replies.set("user_set_one", (args: { user: Record<string, unknown> }) => args.user);
  setTransport(transport);
});
afterEach(() => {
  for (const root of roots.splice(0)) act(() => root.unmount());
  setTransport(null);
  document.body.innerHTML = "";
});

async function render(setUp: (store: AppStore) => void) {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    for (const style of builtInStyles()) d.toneById[style.id] = style;
    d.userById["local-user-id"] = defaultLocalUser();
  });
  setUp(store);
  const { host, root } = await renderWithStore(
    <MemoryRouter>
      <TonesPage />
    </MemoryRouter>,
    store,
  );
  roots.push(root);
  return { host, store };
}

describe("tone page", () => {
  it("in manual mode shows the shortlist without a deselect entry for a single style", async () => {
    const { host } = await render((store) =>
      store.setState((d) => void Object.assign(d.userById["local-user-id"], { stylingMode: "manual", activeToneIds: ["email"], selectedToneId: "email" })),
    );
    expect(host.querySelector("[data-style-id=email] [data-chip=selected]")).not.toBeNull();
    const row = host.querySelector("[data-shortlist-id=email]")!;
    await act(async () => (row.querySelector("[data-action=row-menu]") as HTMLElement).click());
    expect(document.querySelector("[data-action=deselect-tone]")).toBeNull();
    expect(host.querySelector("[data-section=apps]")).toBeNull();
  });

  it("creates a tone after the highest sort order and activates it", async () => {
    const { host, store } = await render((s) => s.setState((d) => void (d.toneById.u = mine("u", 9))));
    expect(host.querySelector("[data-style-id=u] [data-chip=yours]")).not.toBeNull();
    await act(async () => (host.querySelector("[data-action=new-tone]") as HTMLElement).click());
    await act(async () => typeInto(document.querySelector("[data-field=tone-name]") as HTMLInputElement, " Pirate "));
    await act(async () => typeInto(document.querySelector("[data-field=tone-prompt]") as HTMLTextAreaElement, "Talk like a pirate."));
    await act(async () => (document.querySelector("[data-action=save-tone]") as HTMLElement).click());
    const tone = transport.callsTo("tone_upsert")[0].tone;
    expect(tone).toMatchObject({ name: "Pirate", promptTemplate: "Talk like a pirate.", sortOrder: 10 });
    const user = store.getState().userById["local-user-id"];
    expect(user.activeToneIds?.[0]).toBe(tone.id);
    expect(user.selectedToneId).toBe(tone.id);
    expect(store.getState().toneEditor.open).toBe(false);
  });

  it("duplicating presets the name and prompt of the original", async () => {
    const { host } = await render(() => undefined);
    await act(async () => (host.querySelector("[data-style-id=email] [data-action=duplicate-tone]") as HTMLElement).click());
    expect((document.querySelector("[data-field=tone-name]") as HTMLInputElement).value).toBe("Email (my version)");
    expect((document.querySelector("[data-field=tone-prompt]") as HTMLTextAreaElement).value).toBe(builtInStyles()[2].promptTemplate);
  });
});

describe("tone assignment writes", () => {
  it("gives a registered application a style and refuses one that is gone", async () => {
    const { setAppTargetTone } = await import("./actions");
    transport.replies.set("app_target_upsert", (args: { args: Record<string, unknown> }) => ({ ...args.args, createdAt: "t" }));
    const store = createAppStore({ persists: false });
    store.setState((d) => void (d.appTargetById.org_gnome_gedit = { id: "org_gnome_gedit", name: "Text Editor", createdAt: "t", toneId: null, iconPath: "i.png", pasteKeybind: null }));
    expect(await setAppTargetTone(store, "org_gnome_gedit", "email")).toBe(true);
    expect(transport.callsTo("app_target_upsert")[0]).toEqual({
      args: { id: "org_gnome_gedit", name: "Text Editor", toneId: "email", iconPath: "i.png", pasteKeybind: null },
    });
    expect(store.getState().appTargetById.org_gnome_gedit.toneId).toBe("email");
    expect(await setAppTargetTone(store, "gone", "email")).toBe(false);
    expect(store.getState().snackbarMessage).toBe("App target is not registered.");
  });

  it("sets and clears the default tone on the preferences", async () => {
    const { setDefaultTone } = await import("./actions");
    transport.replies.set("user_preferences_get", () => null);
    transport.replies.set("user_preferences_set", (args: { preferences: unknown }) => args.preferences);
    const store = createAppStore({ persists: false });
    await setDefaultTone(store, "chat");
    expect(transport.callsTo("user_preferences_set")[0].preferences.activeToneId).toBe("chat");
    expect(store.getState().snackbarMessage).toBe("Default tone set");
    await setDefaultTone(store, null);
    expect(store.getState().userPrefs?.activeToneId).toBeNull();
    expect(store.getState().snackbarMessage).toBe("Default tone cleared");
  });
});
