import { act } from "react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { renderWithStore, withFakeTransport } from "../../test/harness";
import { createAppStore } from "../../state/store";
import { defaultPreferences } from "../../data/preferences-repo";
import { TranslationPage } from "./TranslationPage";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let transport: FakeTransport;
withFakeTransport((fresh) => {
  transport = fresh;
  transport.replies.set("user_preferences_set", (args: { preferences: unknown }) => args.preferences);
});
afterEach(() => {
  document.body.innerHTML = "";
});

async function render(translationEnabled: boolean, translationTargetLanguage: string | null) {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userPrefs = { ...defaultPreferences(), translationEnabled, translationTargetLanguage };
    d.userById["local-user-id"] = { ...(d.userById["local-user-id"] ?? {}), preferredLanguage: "de" } as never;
  });
  const { host } = await renderWithStore(
    <MemoryRouter>
      <TranslationPage />
    </MemoryRouter>,
    store,
  );
  return host;
}

describe("translation page", () => {
  it("names the spoken language alone while translation is off", async () => {
    const host = await render(false, "fr");
    expect(host.textContent).toContain("You dictate in Deutsch.");
    expect(host.textContent).not.toContain("Translate to");
  });

  it("shows the stored target, else English, while translation is on", async () => {
    expect((await render(true, "fr")).textContent).toContain("You dictate in Deutsch, and it arrives as Français.");
    document.body.innerHTML = "";
    expect((await render(true, null)).textContent).toContain("and it arrives as English.");
  });

  it("switching on without a target saves English as the target", async () => {
    const host = await render(false, null);
    const toggle = host.querySelector("input[type=checkbox]") as HTMLInputElement;
    await act(async () => toggle.click());
    expect(transport.callsTo("user_preferences_set")[0].preferences).toMatchObject({
      translationEnabled: true,
      translationTargetLanguage: "en",
    });
  });
});
