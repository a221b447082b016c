import { describe, expect, it } from "vitest";
import { createAppStore, type AppState } from "../../state/store";
import { defaultLocalUser, LOCAL_USER_ID } from "../../data/user";
import { applyDictionaryReplacements, normalizeSpokenHashtags, sanitizeTranscript } from "./replacements";
import { activeStyleIds, builtInStyles, manualStyleId, styleForDictation, styleInstructions, visibleStyleIds } from "./catalogue";
import { replacementRules } from "./dictionary";
import { nextStyleId } from "../hotkeys/styles-cycle";

const rule = (sourceValue: string, destinationValue: string) => ({ sourceValue, destinationValue });

describe("dictionary replacements", () => {
  it.each([
    ["kubernetes, is great", [rule("Kubernetes", "K8s")], "K8s, is great"],
    ["Kubernetes's pods", [rule("Kubernetes", "K8s")], "K8s's pods"],
    ["(acme's, and acmes", [rule("acme", "ACME Corp.")], "(ACME Corp's, and acmes"],
    ["two  spaces\tkept", [rule("kept", "held")], "two  spaces\theld"],
    ["first wins", [rule("first", "one"), rule("first", "two")], "one wins"],
    ["a word shorter than twenty: kubernetis", [rule("kubernetes", "K8s")], "a word shorter than twenty: kubernetis"],
    // 20 characters tolerate one edit.
    ["supercalifragilistix", [rule("supercalifragilistic", "SCFL")], "SCFL"],
    ["supercalifragilisxyz", [rule("supercalifragilistic", "SCFL")], "supercalifragilisxyz"],
    ["... !!", [rule("acme", "ACME")], "... !!"],
    ["no rules here", [], "no rules here"],
    ["punctuation-only source", [rule("!!", "x")], "punctuation-only source"],
  ])("%s", (input, rules, output) => {
    expect(applyDictionaryReplacements(input, rules)).toBe(output);
  });

  it.each([
    ["hashtag, launch day", "#launch day"],
    ["HashTag launch", "#launch"],
    ["pound sign, x", "#x"],
    ["poundsign x", "#x"],
    ["ends with hashtag", "ends with hashtag"],
    ["rehashtag x", "rehashtag x"],
    ["hashtag! go and hashtag: more", "#go and #more"],
  ])("spoken hashtags: %s", (input, output) => {
    expect(normalizeSpokenHashtags(input)).toBe(output);
  });

  it("sanitizing replaces words before it turns spoken hashtags into tags", () => {
    expect(sanitizeTranscript("hashtag acme news", [rule("acme", "Acme")])).toBe("#Acme news");
  });

  it("only replacement terms become rules, in store order", () => {
    const store = createAppStore({ persists: false });
    store.setState((d) => {
      d.termById = {
        b: { id: "b", createdAt: "", sourceValue: "beta", destinationValue: "B", isReplacement: true },
        a: { id: "a", createdAt: "", sourceValue: "alpha", destinationValue: "A", isReplacement: false },
        c: { id: "c", createdAt: "", sourceValue: "gamma", destinationValue: "G", isReplacement: true },
      };
    });
    expect(replacementRules(store.getState())).toEqual([rule("beta", "B"), rule("gamma", "G")]);
  });
});

function withStyles(change: (d: AppState) => void = () => undefined): AppState {
  const store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userById[LOCAL_USER_ID] = defaultLocalUser();
    for (const style of builtInStyles()) d.toneById[style.id] = style;
    d.toneById.mine = { id: "mine", name: "Mine", promptTemplate: "Be mine.", isSystem: false, createdAt: 5, sortOrder: 10 };
    change(d);
  });
  return store.getState();
}

describe("style choice", () => {
  it("falls back to the default style when the active list is empty or names only deleted styles", () => {
    for (const ids of [[], ["gone"]]) {
      const state = withStyles((d) => void (d.userById[LOCAL_USER_ID]!.activeToneIds = ids));
      expect(activeStyleIds(state)).toEqual(["default"]);
      expect(manualStyleId(state)).toBe("default");
    }
  });

  it("ignores a selected style that is not active", () => {
    const state = withStyles((d) => {
      const user = d.userById[LOCAL_USER_ID]!;
      user.activeToneIds = ["email", "chat"];
      user.selectedToneId = "formal";
    });
    expect(manualStyleId(state)).toBe("email");
  });

  it("app mode uses the application's own style, else none; manual mode the selection", () => {
    const app = withStyles();
    expect(styleForDictation(app, { toneId: "chat" })).toBe("chat");
    expect(styleForDictation(app, null)).toBeNull();
    const manual = withStyles((d) => {
      const user = d.userById[LOCAL_USER_ID]!;
      user.stylingMode = "manual";
      user.activeToneIds = ["verbatim", "mine"];
      user.selectedToneId = "mine";
    });
    expect(styleForDictation(manual, { toneId: "chat" })).toBe("mine");
  });

  it("instructions fall back to the default style and fail when styles are not loaded", () => {
    expect(styleInstructions(withStyles(), "nope")).toMatch(/^- WORD CHOICE: Preserve the speaker's word choice/);
    expect(styleInstructions(withStyles(), "light")).toMatch(/^\nMake only surgical corrections.*\n {8}$/s);
    const empty = createAppStore({ persists: false }).getState();
    expect(() => styleInstructions(empty, "default")).toThrow("Default tone not found in state");
  });

  it("verbatim and disabled skip the model; the others do not", () => {
    const skipping = builtInStyles().filter((s) => s.shouldDisablePostProcessing).map((s) => s.id);
    expect(skipping).toEqual(["verbatim", "disabled"]);
  });

  it("retired styles are visible only while in use; the user's styles come first", () => {
    const idle = visibleStyleIds(withStyles());
    expect(idle[0]).toBe("mine");
    expect(idle).not.toContain("light");
    expect(visibleStyleIds(withStyles(), ["light"])).toContain("light");
    const selected = withStyles((d) => void (d.userById[LOCAL_USER_ID]!.selectedToneId = "punny"));
    expect(visibleStyleIds(selected)).toContain("punny");
  });

  it("cycling moves through the active styles and wraps", () => {
    const state = withStyles((d) => {
      const user = d.userById[LOCAL_USER_ID]!;
      user.activeToneIds = ["email", "chat", "mine"];
      user.selectedToneId = "mine";
    });
    expect(nextStyleId(state, 1)).toBe("email");
    expect(nextStyleId(state, -1)).toBe("chat");
    expect(nextStyleId(withStyles(), 1)).toBeNull();
  });
});
