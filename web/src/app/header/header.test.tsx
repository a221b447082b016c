import { act } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import type { Root } from "react-dom/client";
import { renderWithStore, withFakeTransport } from "../../test/harness";
import { createAppStore } from "../../state/store";
import { defaultLocalUser } from "../../data/user";
import { initials } from "./initials";
import { PageHeader } from "./PageHeader";

withFakeTransport();
let root: Root | null = null;
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  document.body.innerHTML = "";
});

describe("initials", () => {
  it.each([
    ["Ana", "A"],
    ["ana maría lópez", "AL"],
    ["  bo   ", "B"],
    ["Émile Zola", "ÉZ"],
    ["𝒜da Byron", "𝒜B"],
    ["   ", ""],
  ])("%j shows %j", (name, expected) => expect(initials(name)).toBe(expected));
});

function Where() {
  return <div id="where">{useLocation().pathname}</div>;
}

async function renderHeader(user: { name: string; onboarded: boolean } | null) {
  const store = createAppStore({ persists: false });
  if (user) store.setState((d) => void (d.userById["local-user-id"] = { ...defaultLocalUser(), ...user }));
  const view = await renderWithStore(
    <MemoryRouter initialEntries={["/dashboard/tone"]}>
      <PageHeader />
      <Routes>
        <Route path="*" element={<Where />} />
      </Routes>
    </MemoryRouter>,
    store,
  );
  root = view.root;
  return { store, host: view.host };
}

describe("page header", () => {
  it("the swatches name their themes, mark the current one and switch the theme", async () => {
    const { store, host } = await renderHeader(null);
    const swatches = [...host.querySelectorAll<HTMLButtonElement>("#theme-selector button")];
    expect(swatches.map((s) => s.getAttribute("aria-label"))).toEqual([
      "Signal — violet on blue-black. Applies to the dictation pill too.",
      "Ember — burnt orange on warm charcoal. Applies to the dictation pill too.",
    ]);
    expect(swatches.map((s) => s.getAttribute("aria-pressed"))).toEqual(["true", "false"]);
    await act(async () => swatches[1].click());
    expect(store.getState().colorTheme).toBe("ember");
    expect(swatches.map((s) => s.getAttribute("aria-pressed"))).toEqual(["false", "true"]);
  });

  it("the logo leads back to the start", async () => {
    const { host } = await renderHeader(null);
    await act(async () => host.querySelector<HTMLButtonElement>("#header-home")!.click());
    expect(host.querySelector("#where")?.textContent).toBe("/");
  });

  it("the profile menu shows initials and name and opens the profile dialog", async () => {
    const { store, host } = await renderHeader({ name: "Ana Lopez", onboarded: true });
    const menu = host.querySelector<HTMLButtonElement>("#profile-menu-button")!;
    expect(menu.textContent).toBe("ALAna Lopez");
    await act(async () => menu.click());
    await act(async () => document.querySelector<HTMLElement>("#open-profile-dialog")!.click());
    expect(store.getState().settings.profileDialogOpen).toBe(true);
  });

  it.each([
    [{ name: "", onboarded: true }, true, ""],
    [{ name: "Ana", onboarded: false }, false, null],
  ])("user %j: profile menu shown %s with text %j", async (user, shown, text) => {
    const { host } = await renderHeader(user);
    const menu = host.querySelector("#profile-menu-button");
    expect(menu !== null).toBe(shown);
    if (menu) expect(menu.textContent).toBe(text);
  });
});
