import { afterEach, describe, expect, it } from "vitest";
import type { FakeTransport } from "../../test/fake-transport";
import { apiKeyRecord, renderWithStore, withFakeTransport } from "../../test/harness";
import { createAppStore } from "../../state/store";
import { LlmKeySettings } from "./KeySettings";
import { defaultPreferences } from "../../data/preferences-repo";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let transport: FakeTransport;
withFakeTransport((fresh) => {
  transport = fresh;
  transport.replies.set("user_preferences_get", () => null);
  transport.replies.set("user_preferences_set", (args: { preferences: unknown }) => args.preferences);
});
afterEach(() => {
  document.body.innerHTML = "";
});

async function render(setup: Parameters<ReturnType<typeof createAppStore>["setState"]>[0]) {
  const store = createAppStore({ persists: false });
  store.setState(setup);
  const { host } = await renderWithStore(<LlmKeySettings />, store);
  return { store, host };
}

const key = (id: string, provider: string) =>
  apiKeyRecord(id, provider, { name: `Key ${id}`, keySuffix: "1234", keyFull: "secret-1234" });

describe("key settings view", () => {
  it("shows the off note while post-processing is off", async () => {
    const { host } = await render(() => undefined);
    expect(host.textContent).toContain("No AI post-processing will run on new transcripts.");
  });

  it("lists the usable keys and selects the first when none is selected", async () => {
    const { host, store } = await render((d) => {
      d.apiKeyById = { a: key("a", "deepgram"), b: key("b", "deepseek") };
      d.settings.apiKeys = ["a", "b"];
      d.settings.apiKeysStatus = "success";
      d.settings.aiPostProcessing = { mode: "api", selectedApiKeyId: null };
      d.userPrefs = { ...defaultPreferences(), postProcessingMode: "api" };
    });
    expect(host.textContent).toContain("Key b");
    expect(host.textContent).not.toContain("Key a");
    expect(host.textContent).toContain("DeepSeek");
    expect(host.textContent).toContain("Ends with 1234");
    expect(host.textContent).toContain("Add another key");
    expect(store.getState().settings.aiPostProcessing.selectedApiKeyId).toBe("b");
  });

  it("offers to add the first key when there is none", async () => {
    const { host } = await render((d) => {
      d.settings.apiKeysStatus = "success";
      d.settings.aiPostProcessing = { mode: "api", selectedApiKeyId: null };
    });
    expect(host.textContent).toContain("No API keys yet");
    expect(host.textContent).toContain("Add API key");
  });
});
