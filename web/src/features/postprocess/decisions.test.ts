import { describe, expect, it } from "vitest";
import { isShortCleanTranscript } from "./gate";
import { capScreenContext, estimateTokens, redactScreenContext, windowTextFieldContent } from "./context";
import { extractJsonText, parseCleaningReply } from "./reply";
import { postProcessingDeadlineMs } from "./pipeline";
import { glossaryEntriesOf } from "../transcription/prompt";

describe("short-clean gate", () => {
  const glossary = ["Razuva"];
  it.each([
    ["Hello there.", true],
    ["Hello hello.", false],
    ["Send it comma now.", false],
    [`A${"b".repeat(29)}.`, false],
    [`A${"b".repeat(28)}.`, true],
    ["This sentence has exactly 30 c.", false],
    ["Twenty-nine characters long!!", true],
    ["hello there.", false],
    ["Hello there", false],
    ["   Hello there?   ", true],
    ["你好世界。", true],
    ["We sync the cache now.", false],
    ["Open the main menu.", false],
    ["We use RAZUVA daily.", false],
    ["Go now, go now.", false],
    ["I like it, I like it.", true],
    ["Period of time.", false],
    ["Use the periodic table.", true],
    ["Nach dem 句号 Ende.", false],
    ["", false],
    ["1 apple please.", false],
  ])("%j passes: %s", (text, expected) => {
    expect(isShortCleanTranscript(text, glossary, [])).toBe(expected);
  });

  it("refuses text holding a glossary or replacement source", () => {
    expect(isShortCleanTranscript("Ship Kubo today.", ["Razuva", " kubo "], [])).toBe(false);
    expect(isShortCleanTranscript("Ship teh code.", ["Razuva"], ["Teh"])).toBe(false);
    expect(isShortCleanTranscript("Ship the code.", ["Razuva", ""], ["  "])).toBe(true);
  });
});

describe("screen and field context", () => {
  it("estimates wide characters at 2 and others at a quarter, rounded up", () => {
    expect(estimateTokens("")).toBe(0);
    expect(estimateTokens("abcde")).toBe(2);
    expect(estimateTokens("漢字")).toBe(4);
    expect(estimateTokens("𠀀")).toBe(2);
  });

  it.each([
    ["card 4111 1111 1111 1111 end", "card [REDACTED] end"],
    ["card 4111-1111-1111-1111", "card [REDACTED]"],
    ["amex 3782 822463 10005", "amex [REDACTED]"],
    ["ssn 123-45-6789.", "ssn [REDACTED]."],
    ["token=abc123 next", "token: [REDACTED] next"],
    ["Password :  hunter2", "Password: [REDACTED]"],
    ["API_KEY=sk-1 and apikey: x and api-key=y", "API_KEY: [REDACTED] and apikey: [REDACTED] and api-key: [REDACTED]"],
    ["a secret plan", "a secret plan"],
    ["order 12345678", "order 12345678"],
  ])("redacts %j", (text, expected) => {
    expect(redactScreenContext(text)).toBe(expected);
  });

  it("caps the screen text at the first character past 1500 tokens", () => {
    expect(capScreenContext("a".repeat(6000))).toBe("a".repeat(6000));
    expect(capScreenContext("a".repeat(6001))).toBe(`${"a".repeat(6000)}\n[truncated]`);
    expect(capScreenContext("漢".repeat(751))).toBe(`${"漢".repeat(750)}\n[truncated]`);
  });

  it.each([
    ["short text whole", "x".repeat(2000), 5, "x".repeat(2000)],
    ["window at the start", "a".repeat(4000), 100, `${"a".repeat(2000)}[...]`],
    ["window near the end stays centred on the cursor", "b".repeat(4000), 3990, `[...]${"b".repeat(1010)}`],
    ["window in the middle without cursor", "c".repeat(4000), null, `[...]${"c".repeat(2000)}[...]`],
  ])("%s", (_name, text, cursor, expected) => {
    expect(windowTextFieldContent(text, cursor)).toBe(expected);
  });
});

describe("reply parsing", () => {
  it.each([
    ["fenced json with chatter", 'Sure!\n```json\n{"processedTranscription":"Hi."}\n```\nDone', '{"processedTranscription":"Hi."}'],
    ["fence without language", '```\n{"a":1}\n```', '{"a":1}'],
    ["inline span with an object", 'Here: `x` and `{"a":2}`', '{"a":2}'],
    ["plain", '  {"a":3}  ', '{"a":3}'],
  ])("extracts %s", (_name, reply, expected) => {
    expect(extractJsonText(reply)).toBe(expected);
  });

  it.each([
    ['{"processedTranscription":"  Hi. "}', "raw text", { ok: true, cleaned: "Hi." }],
    ['```json\n{"processedTranscription":"Hi."}\n```', "raw", { ok: true, cleaned: "Hi." }],
    ['{"processedTranscription":{"processedTranscription":"Hi."}}', "raw", { ok: true, cleaned: "Hi." }],
    ['{"processedTranscription":"","extra":1}', "   ", { ok: true, cleaned: "" }],
    ['{"processedTranscription":""}', "twelve chars", { ok: false, kind: "empty", reason: "came back empty for 12 characters of speech" }],
  ])("reads %j", (reply, raw, expected) => {
    expect(parseCleaningReply(reply, raw)).toEqual(expected);
  });

  it.each([
    ["not json", "could not be parsed: "],
    ['{"processedTranscription":5}', "failed validation: processedTranscription: expected a string"],
    ['["processedTranscription"]', "failed validation: expected an object"],
    ['{"processedTranscription":["Hi."]}', "failed validation: "],
  ])("marks %j unreadable", (reply, reasonStart) => {
    const outcome = parseCleaningReply(reply, "raw");
    expect(outcome.ok).toBe(false);
    if (outcome.ok) return;
    expect(outcome.kind).toBe("unreadable");
    expect(outcome.reason.startsWith(reasonStart)).toBe(true);
  });
});

describe("deadline", () => {
  it.each([
    [0, 10000],
    [100, 10500],
    [2000, 20000],
    [5000, 20000],
  ])("%i characters give %i ms", (length, ms) => {
    expect(postProcessingDeadlineMs(length)).toBe(ms);
  });
});

describe("glossary entries", () => {
  it("keeps the first spelling, pairs replacements once and ends with the product and user name", () => {
    const entries = glossaryEntriesOf(
      [
        { sourceValue: " Kube\0rnetes  ", destinationValue: "", isReplacement: false },
        { sourceValue: "kubernetes", destinationValue: "K8s", isReplacement: true },
        { sourceValue: "KUBERNETES", destinationValue: "k8s", isReplacement: true },
        { sourceValue: "  ", destinationValue: "x", isReplacement: true },
        { sourceValue: "lorvo", destinationValue: "", isReplacement: false },
      ],
      " Ada ",
    );
    expect(entries).toEqual({
      sources: ["Kubernetes", "lorvo", "Ada"],
      replacements: [{ source: "Kubernetes", destination: "K8s" }],
    });
  });
});
