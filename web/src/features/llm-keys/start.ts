// Start-up of the language-model features in the main window. Under WebDriver
// automation it also exposes the key settings and the post-processing entry
// to the end-to-end tests (`window.__lorvoLlm`), so they can run the real
// screens and the real pipeline in the running page. Outside automation
// nothing is exposed.
import { createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import type { AppStore } from "../../state/store";
import { StoreProvider } from "../../state/context";
import { LocaleProvider } from "../../i18n";
import { postProcessDictation, pipelineDepsFromStore, type PostProcessingInput } from "../postprocess";
import { translationTarget } from "../translation";
import { LlmKeySettings } from "./KeySettings";

export interface LlmAutomation {
  mountKeySettings(): void;
  unmountKeySettings(): void;
  postProcessDictation(input: PostProcessingInput): ReturnType<typeof postProcessDictation>;
  translationTarget(): string | null;
}

function exposeForAutomation(store: AppStore): () => void {
  let root: Root | null = null;
  let host: HTMLElement | null = null;
  const unmount = () => {
    root?.unmount();
    host?.remove();
    root = null;
    host = null;
  };
  const automation: LlmAutomation = {
    mountKeySettings() {
      if (root) return;
      host = document.createElement("div");
      host.id = "llm-key-settings-host";
      host.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:2000;background:#121212;color:#fff;padding:16px";
      document.body.appendChild(host);
      root = createRoot(host);
      root.render(
        createElement(StoreProvider, {
          store,
          children: createElement(LocaleProvider, { children: createElement(LlmKeySettings) }),
        }),
      );
    },
    unmountKeySettings: unmount,
    postProcessDictation: (input) => postProcessDictation(input, pipelineDepsFromStore(store)),
    translationTarget: () => translationTarget(store.getState()),
  };
  (window as unknown as { __lorvoLlm?: LlmAutomation }).__lorvoLlm = automation;
  return () => {
    unmount();
    delete (window as unknown as { __lorvoLlm?: LlmAutomation }).__lorvoLlm;
  };
}

export function startLlmKeys(store: AppStore): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => undefined;
  return exposeForAutomation(store);
}
