// Small pieces of the helper's HTTP handling: bodies with a size limit,
// JSON replies and the API's error body {error: {code, message}}.
import type { IncomingMessage, ServerResponse } from "node:http";

export class ApiError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
  ) {
    super(message);
  }
}

export function sendJson(response: ServerResponse, status: number, body: unknown): void {
  const text = JSON.stringify(body);
  response.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
  response.end(text);
}

export function sendError(response: ServerResponse, error: ApiError): void {
  sendJson(response, error.status, { error: { code: error.code, message: error.message } });
}

export async function readBody(request: IncomingMessage, limit: number): Promise<Buffer> {
  const pieces: Buffer[] = [];
  let size = 0;
  for await (const piece of request) {
    size += (piece as Buffer).length;
    if (size > limit) throw new ApiError(413, "body_too_large", `The request body is larger than ${limit} bytes`);
    pieces.push(piece as Buffer);
  }
  return Buffer.concat(pieces);
}

export async function readJson(request: IncomingMessage, limit: number): Promise<Record<string, unknown>> {
  const body = await readBody(request, limit);
  let parsed: unknown;
  try {
    parsed = JSON.parse(body.toString("utf8") || "{}");
  } catch {
    throw new ApiError(400, "bad_request", "The request body is not JSON");
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed))
    throw new ApiError(400, "bad_request", "The request body must be a JSON object");
  return parsed as Record<string, unknown>;
}

// Little-endian 32-bit floats, copied so the samples own their memory.
export function floatsOf(body: Buffer): Float32Array {
  if (body.length % 4 !== 0)
    throw new ApiError(400, "bad_chunk", "An audio chunk must be little-endian 32-bit floats (a multiple of 4 bytes)");
  const samples = new Float32Array(body.length / 4);
  for (let i = 0; i < samples.length; i++) {
    const value = body.readFloatLE(i * 4);
    if (!Number.isFinite(value))
      throw new ApiError(400, "bad_chunk", `Sample ${i} of the audio chunk is not a finite number`);
    samples[i] = value;
  }
  return samples;
}
