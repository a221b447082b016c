// The key form says what it still needs: required fields are marked, Save
// and Test wait for what they cannot run without, and one line says what
// that is.
import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { createAppStore } from "../../state/store";
import { apiKeyRecord, renderWithStore, typeInto, withFakeTransport } from "../../test/harness";
import type { ApiKey } from "../../data/api-key-repo";
import { KeyDialog } from "./KeyDialog";

withFakeTransport();
let root: Root | null = null;
afterEach(() => {
  if (root) act(() => root!.unmount());
  root = null;
  document.body.innerHTML = "";
});

const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
const input = (testId: string) => q<HTMLInputElement>(`[data-testid="${testId}"]`)!;
const button = (testId: string) => q<HTMLButtonElement>(`[data-testid="${testId}"]`)!;

async function open(editing: ApiKey | null = null) {
  ({ root } = await renderWithStore(
    <KeyDialog open editing={editing} onClose={() => undefined} purpose="transcription" />,
    createAppStore({ persists: false }),
  ));
}

async function type(testId: string, value: string) {
  await act(async () => typeInto(input(testId), value));
}

function state() {
  return {
    save: !button("llm-key-save").disabled,
    test: !button("llm-key-dialog-test").disabled,
    missing: q('[data-testid="llm-key-missing"]')?.textContent ?? null,
  };
}

describe("key dialog", () => {
  it("marks the fields a new key needs and says which one is still empty", async () => {
    await open();
    expect(input("llm-key-name").required).toBe(true);
    expect(input("llm-key-secret").required).toBe(true);
    expect(state()).toEqual({ save: false, test: false, missing: "Give the key a name to save it." });
    await type("llm-key-name", "My Groq");
    expect(state()).toEqual({ save: false, test: false, missing: "Paste the API key to save it." });
    await type("llm-key-secret", "gsk-123");
    expect(state()).toEqual({ save: true, test: true, missing: null });
    await type("llm-key-name", "  ");
    expect(state()).toEqual({ save: false, test: true, missing: "Give the key a name to save it." });
  });

  it.each([
    ["a stored key tests without retyping it", apiKeyRecord("g", "groq"), { save: true, test: true, missing: null }],
    ["a stored key that cannot be read needs the key again", apiKeyRecord("g", "groq", { keyFull: null }), { save: true, test: false, missing: "Paste the API key to test it." }],
    ["a server tests without a key", apiKeyRecord("o", "ollama", { keyFull: null }), { save: true, test: true, missing: null }],
  ])("editing: %s", async (_name, key, expected) => {
    await open(key);
    expect(input("llm-key-secret").required).toBe(false);
    expect(state()).toEqual(expected);
  });

  it("asks an Azure speech key for its region, not for an Azure OpenAI endpoint", async () => {
    await open(apiKeyRecord("az", "azure", { azureRegion: null, baseUrl: null }));
    expect(input("llm-key-azure-region").required).toBe(true);
    expect(q('[data-testid="llm-key-dialog"]')!.textContent).not.toContain("Azure OpenAI Endpoint");
    expect(state()).toEqual({ save: false, test: true, missing: "Enter the Speech resource's Azure region to save the key." });
    await type("llm-key-azure-region", "westeurope");
    expect(state()).toEqual({ save: true, test: true, missing: null });
  });
});
