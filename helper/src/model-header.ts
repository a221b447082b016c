// Reads the head of a GGML Whisper model file: the magic number and the
// model's dimensions, enough to tell a model from another file and to see
// whether it has the mel bins its entry says.
import { closeSync, openSync, readSync } from "node:fs";

const GGML_MAGIC = 0x67676d6c;
const HEADER_BYTES = 4 * 12;

export interface ModelHeader {
  nVocab: number;
  nAudioState: number;
  nAudioLayer: number;
  nTextState: number;
  nTextLayer: number;
  nMels: number;
  ftype: number;
}

export function readModelHeader(path: string): ModelHeader {
  const buffer = Buffer.alloc(HEADER_BYTES);
  const fd = openSync(path, "r");
  let read: number;
  try {
    read = readSync(fd, buffer, 0, HEADER_BYTES, 0);
  } finally {
    closeSync(fd);
  }
  if (read < HEADER_BYTES) throw new Error("the file is too short to be a model");
  if (buffer.readUInt32LE(0) !== GGML_MAGIC) throw new Error("the file does not start with the GGML magic number");
  const field = (i: number) => buffer.readInt32LE(4 + 4 * i);
  const header: ModelHeader = {
    nVocab: field(0),
    nAudioState: field(2),
    nAudioLayer: field(4),
    nTextState: field(6),
    nTextLayer: field(8),
    nMels: field(9),
    ftype: field(10),
  };
  if (header.nVocab < 51864 || header.nAudioState <= 0 || header.nTextState <= 0)
    throw new Error("the file's dimensions are not those of a Whisper model");
  return header;
}
