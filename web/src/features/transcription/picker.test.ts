import { describe, expect, it } from "vitest";
import { groqModelOptions, keyToSelect, listedTranscriptionKeys, modelChoiceFor } from "./picker";

const key = (id: string, provider: string, azureRegion: string | null = null) => ({ id, provider, azureRegion });

describe("the transcription key picker", () => {
  const keys = [key("a", "openrouter"), key("b", "azure"), key("c", "azure", "westeurope"), key("d", "groq"), key("e", "claude-oauth")];

  it("offers keys of speech providers only, and Azure keys only with a region", () => {
    expect(listedTranscriptionKeys(keys).map((k) => k.id)).toEqual(["c", "d"]);
  });

  it.each([
    [null, "c"],
    ["a", "c"],
    ["d", null],
  ])("with %j selected picks %j", (selected, expected) => {
    expect(keyToSelect(listedTranscriptionKeys(keys), selected)).toBe(expected);
  });

  it("selects nothing when no key is listed", () => {
    expect(keyToSelect([], null)).toBeNull();
  });

  it("lists the cloud service's models trimmed, without blanks, sorted", () => {
    expect(groqModelOptions([" whisper-large-v3 ", "", "distil-whisper", 7])).toEqual(["distil-whisper", "whisper-large-v3"]);
  });

  it.each([
    ["groq", "list", "whisper-large-v3-turbo"],
    ["gemini", "list", "gemini-3.1-pro-preview"],
    ["speaches", "free", undefined],
    ["deepgram", "none", undefined],
  ])("%s has a %s model choice shown as %j without a model", (provider, kind, shown) => {
    const choice = modelChoiceFor(provider);
    expect(choice.kind).toBe(kind);
    expect(choice.shownWithoutModel).toBe(shown);
  });
});
