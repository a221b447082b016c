// The models folder: where each model's file lives, whether it is there and
// sound (size, digests, header), and deleting it. A full check reads the
// whole file, so its answer is kept for as long as the file stays the same.
import { rmSync, statSync } from "node:fs";
import { join } from "node:path";
import { fileDigests } from "./digest.js";
import type { ModelEntry, ModelName } from "./manifest.js";
import { readModelHeader } from "./model-header.js";

export interface ModelStatus {
  model: ModelName;
  downloaded: boolean;
  valid: boolean;
  validationError?: string;
  sizeBytes: number;
  expectedBytes: number;
}

interface CheckedFile {
  key: string;
  result: Promise<string | null>;
}

export class ModelStore {
  private readonly checked = new Map<ModelName, CheckedFile>();

  constructor(
    readonly dir: string,
    private readonly manifest: Record<ModelName, ModelEntry>,
  ) {}

  entry(model: ModelName): ModelEntry {
    return this.manifest[model];
  }

  path(model: ModelName): string {
    return join(this.dir, this.manifest[model].file);
  }

  partPath(model: ModelName): string {
    return `${this.path(model)}.part`;
  }

  // The problem with a file that has the expected size, or null when it is
  // sound; `quick` skips the digests.
  private async fileProblem(model: ModelName, quick: boolean): Promise<string | null> {
    const entry = this.manifest[model];
    const path = this.path(model);
    try {
      const header = readModelHeader(path);
      if (header.nMels !== entry.mels)
        return `Model '${model}' has ${header.nMels} mel bins where ${entry.mels} are expected; download it again`;
    } catch (error) {
      return `Model '${model}' is not a Whisper model file (${(error as Error).message}); download it again`;
    }
    if (quick) return null;
    const digests = await fileDigests(path);
    if (digests.sha1 !== entry.sha1 || (entry.sha256 && digests.sha256 !== entry.sha256))
      return `Model '${model}' does not match its published checksum; download it again`;
    return null;
  }

  async status(model: ModelName, validate: boolean): Promise<ModelStatus> {
    const entry = this.manifest[model];
    const base = { model, sizeBytes: 0, expectedBytes: entry.size };
    let size: number;
    let key: string;
    try {
      const stat = statSync(this.path(model));
      if (!stat.isFile()) throw new Error("not a file");
      size = stat.size;
      key = `${stat.size}:${stat.mtimeMs}:${stat.ino}`;
    } catch {
      return { ...base, downloaded: false, valid: false, validationError: `Model '${model}' is not downloaded` };
    }
    const found = { ...base, downloaded: true, sizeBytes: size };
    if (size !== entry.size)
      return {
        ...found,
        valid: false,
        validationError: `Model '${model}' has ${size} bytes where ${entry.size} are expected; download it again`,
      };
    let problem: string | null;
    if (validate) {
      let cached = this.checked.get(model);
      if (!cached || cached.key !== key) {
        cached = { key, result: this.fileProblem(model, false) };
        this.checked.set(model, cached);
      }
      problem = await cached.result;
    } else {
      problem = await this.fileProblem(model, true);
    }
    return problem ? { ...found, valid: false, validationError: problem } : { ...found, valid: true };
  }

  // Removes the model's file and any partial download of it.
  remove(model: ModelName): boolean {
    let existed = false;
    try {
      existed = statSync(this.path(model)).isFile();
    } catch {
      existed = false;
    }
    rmSync(this.path(model), { force: true });
    rmSync(this.partPath(model), { force: true });
    this.checked.delete(model);
    return existed;
  }

  // A file just put in place by a download, already checked on the way in.
  noteVerified(model: ModelName): void {
    try {
      const stat = statSync(this.path(model));
      this.checked.set(model, { key: `${stat.size}:${stat.mtimeMs}:${stat.ino}`, result: Promise.resolve(null) });
    } catch {
      this.checked.delete(model);
    }
  }
}
