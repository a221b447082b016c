import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { RouterProvider, createMemoryRouter } from "react-router-dom";
import type { FakeTransport } from "../test/fake-transport";
import { renderWithStore, withFakeTransport } from "../test/harness";
import { createAppStore } from "../state/store";
import { mainRoutes } from "./routes";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));
afterEach(() => (document.body.innerHTML = ""));

async function open(address: string) {
  native.replies.set("plugin:app|version", () => "1.2.3");
  native.replies.set("check_microphone_permission", () => "authorized");
  native.replies.set("check_accessibility_permission", () => "authorized");
  const router = createMemoryRouter(mainRoutes(), { initialEntries: [address] });
  const store = createAppStore({ persists: false });
  const view = await renderWithStore(<RouterProvider router={router} />, store);
  // A page other than the home page is loaded before the router shows it.
  await vi.waitFor(() => expect(router.state.initialized && router.state.navigation.state === "idle").toBe(true));
  await act(async () => undefined);
  return { router, store, ...view };
}

describe("main window routes", () => {
  it.each([
    ["/dashboard/dictionary?q=a", "/dashboard/vocabulary?q=a"],
    ["/dashboard/styling", "/dashboard/tone"],
    ["/settings", "/dashboard/settings"],
    ["/settings/post-processing?from=old", "/dashboard/transcription?from=old"],
    ["/settings/transcription", "/dashboard/transcription"],
    ["/settings/gone", "/dashboard/settings"],
    ["/", "/dashboard"],
  ])("%s lands on %s in place of the old entry", async (from, to) => {
    const { router, root } = await open(from);
    const { pathname, search } = router.state.location;
    expect(pathname + search).toBe(to);
    expect(router.state.historyAction).toBe("REPLACE");
    act(() => root.unmount());
  });

  it("the apps page shows its title, subtitle and an empty list, and no entry leads to it", async () => {
    const { host, root } = await open("/dashboard/apps");
    expect(host.querySelector("#apps-page")?.textContent).toContain("Configure MCP servers and integrations.");
    expect(host.querySelector("#apps-list")?.children).toHaveLength(0);
    expect(host.querySelector('#dashboard-navigation [data-path="/dashboard/apps"]')).toBeNull();
    act(() => root.unmount());
  });

  it("the navigation lists the pages in order, marks the current one and shows the version", async () => {
    const { host, root } = await open("/dashboard/translation");
    const entries = [...host.querySelectorAll<HTMLElement>("#dashboard-navigation [data-path]")];
    expect(entries.map((e) => e.dataset.path)).toEqual([
      "/dashboard",
      "/dashboard/transcriptions",
      "/dashboard/transcription",
      "/dashboard/translation",
      "/dashboard/tone",
      "/dashboard/vocabulary",
      "/dashboard/settings",
    ]);
    expect(entries.filter((e) => e.classList.contains("Mui-selected")).map((e) => e.dataset.path)).toEqual(["/dashboard/translation"]);
    await act(async () => entries[6].click());
    await vi.waitFor(() => expect(host.querySelector("#settings-page")).not.toBeNull());
    expect(host.querySelector("#app-version")?.textContent).toBe("v1.2.3");
    act(() => root.unmount());
  });
});
