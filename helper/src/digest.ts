// The SHA-1 and SHA-256 of a file or of a stream of bytes, computed in one pass.
import { createHash, type Hash } from "node:crypto";
import { createReadStream } from "node:fs";

export interface Digests {
  sha1: string;
  sha256: string;
}

export class DigestPair {
  private readonly sha1: Hash = createHash("sha1");
  private readonly sha256: Hash = createHash("sha256");

  update(chunk: Buffer): void {
    this.sha1.update(chunk);
    this.sha256.update(chunk);
  }

  digest(): Digests {
    return { sha1: this.sha1.digest("hex"), sha256: this.sha256.digest("hex") };
  }
}

export async function fileDigests(path: string): Promise<Digests> {
  const pair = new DigestPair();
  for await (const chunk of createReadStream(path, { highWaterMark: 1 << 20 })) pair.update(chunk as Buffer);
  return pair.digest();
}
