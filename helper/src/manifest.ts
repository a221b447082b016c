// The six models the helper offers, pinned: the file on the model host, its
// size in bytes, its SHA-1 as whisper.cpp's model documentation lists it and
// its SHA-256 as the host publishes it. A download or a file on disk counts
// only when all three match. TRANSCRIPTION_HELPER_MANIFEST names a JSON file
// of the same shape that replaces this list (a mirror with its own files,
// or the tests' generated models).
import { readFileSync } from "node:fs";

export interface ModelEntry {
  file: string;
  size: number;
  sha1: string;
  sha256?: string;
  // 128 for the third-generation large models, 80 otherwise.
  mels: number;
}

export const MODEL_NAMES = ["tiny", "base", "small", "medium", "turbo", "large"] as const;
export type ModelName = (typeof MODEL_NAMES)[number];

export const PINNED_MANIFEST: Record<ModelName, ModelEntry> = {
  tiny: {
    file: "ggml-tiny.bin",
    size: 77691713,
    sha1: "bd577a113a864445d4c299885e0cb97d4ba92b5f",
    sha256: "be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21",
    mels: 80,
  },
  base: {
    file: "ggml-base.bin",
    size: 147951465,
    sha1: "465707469ff3a37a2b9b8d8f89f2f99de7299dac",
    sha256: "60ed5bc3dd14eea856493d334349b405782ddcaf0028d4b5df4088345fba2efe",
    mels: 80,
  },
  small: {
    file: "ggml-small.bin",
    size: 487601967,
    sha1: "55356645c2b361a969dfd0ef2c5a50d530afd8d5",
    sha256: "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b",
    mels: 80,
  },
  medium: {
    file: "ggml-medium.bin",
    size: 1533763059,
    sha1: "fd9727b6e1217c2f614f9b698455c4ffd82463b4",
    sha256: "6c14d5adee5f86394037b4e4e8b59f1673b6cee10e3cf0b11bbdbee79c156208",
    mels: 80,
  },
  turbo: {
    file: "ggml-large-v3-turbo.bin",
    size: 1624555275,
    sha1: "4af2b29d7ec73d781377bfd1758ca957a807e941",
    sha256: "1fc70f774d38eb169993ac391eea357ef47c88757ef72ee5943879b7e8e2bc69",
    mels: 128,
  },
  large: {
    file: "ggml-large-v3.bin",
    size: 3095033483,
    sha1: "ad82bf6a9043ceed055076d0fd39f5f186ff8062",
    sha256: "64d182b440b98d5203c4f9bd541544d84c605196c4f7b845dfa11fb23594d1e2",
    mels: 128,
  },
};

export function isModelName(name: string): name is ModelName {
  return (MODEL_NAMES as readonly string[]).includes(name);
}

const HEX40 = /^[0-9a-f]{40}$/;
const HEX64 = /^[0-9a-f]{64}$/;

function checkedEntry(model: string, raw: unknown): ModelEntry {
  const entry = raw as Partial<ModelEntry> | null;
  const fail = (what: string) => {
    throw new Error(`manifest entry '${model}' ${what}`);
  };
  if (!entry || typeof entry !== "object") fail("is not an object");
  if (typeof entry!.file !== "string" || !/^[A-Za-z0-9._-]+$/.test(entry!.file) || entry!.file.startsWith("."))
    fail("needs a plain file name");
  if (!Number.isSafeInteger(entry!.size) || entry!.size! <= 0) fail("needs a positive size");
  if (typeof entry!.sha1 !== "string" || !HEX40.test(entry!.sha1)) fail("needs a SHA-1 of 40 hex digits");
  if (entry!.sha256 !== undefined && (typeof entry!.sha256 !== "string" || !HEX64.test(entry!.sha256)))
    fail("has a SHA-256 that is not 64 hex digits");
  const mels = entry!.mels ?? 80;
  if (mels !== 80 && mels !== 128) fail("has mels other than 80 or 128");
  return { file: entry!.file!, size: entry!.size!, sha1: entry!.sha1!, sha256: entry!.sha256, mels };
}

// The pinned list, or the one the setting names (every model must be in it).
export function loadManifest(path: string | undefined): Record<ModelName, ModelEntry> {
  if (!path) return PINNED_MANIFEST;
  const parsed = JSON.parse(readFileSync(path, "utf8")) as Record<string, unknown>;
  const out = {} as Record<ModelName, ModelEntry>;
  for (const model of MODEL_NAMES) {
    if (!(model in parsed)) throw new Error(`manifest ${path} has no entry for '${model}'`);
    out[model] = checkedEntry(model, parsed[model]);
  }
  return out;
}
