// The agent API's request bodies and their member rules. Every outside
// request is checked here before the router changes anything, and every
// refusal carries the HTTP status the caller gets (400 bad input, 404 a
// missing route or key).

export class RouterError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
    this.name = "RouterError";
  }
}

export type Body = Record<string, unknown>;

// An empty or absent body stands for {}; anything but a JSON object is
// refused.
export function parseBody(text: unknown): Body {
  if (text === undefined || text === null || text === "") return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(text));
  } catch {
    throw new RouterError(400, "body must be a JSON object");
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed))
    throw new RouterError(400, "body must be a JSON object");
  return parsed as Body;
}

// The longest text of each string member, in characters: the same bounds the
// native key commands hold, so an over-long member is a clear 400 here rather
// than a failed write behind it.
export const MAX_CHARS: Readonly<Record<string, number>> = {
  name: 256,
  key: 4096,
  provider: 256,
  apiKeyId: 256,
  transcriptionModel: 256,
  postProcessingModel: 256,
  modelSize: 256,
  device: 256,
  mode: 256,
  baseUrl: 2048,
};

function charCount(value: string): number {
  let count = 0;
  for (const _ of value) count += 1;
  return count;
}

// Absent and null count as absent; anything present must be a string, and no
// longer than its bound.
export function optionalString(body: Body, member: string): string | undefined {
  const value = Object.prototype.hasOwnProperty.call(body, member) ? body[member] : undefined;
  if (value === undefined || value === null) return undefined;
  if (typeof value !== "string") throw new RouterError(400, `${member} must be a string`);
  const max = MAX_CHARS[member];
  if (max !== undefined && value.length > max && charCount(value) > max)
    throw new RouterError(400, `${member} must be at most ${max} characters`);
  return value;
}

// Blank text counts as missing: a name or key of spaces is no name or key.
export function requiredString(body: Body, member: string): string {
  const value = optionalString(body, member);
  if (value === undefined || value.trim() === "") throw new RouterError(400, `${member} is required`);
  return value;
}

// A one-of member: required, then one of `allowed`.
export function oneOf<T extends string>(body: Body, member: string, allowed: readonly T[]): T {
  const value = requiredString(body, member);
  if (!(allowed as readonly string[]).includes(value))
    throw new RouterError(400, `${member} must be one of ${allowed.join(", ")}`);
  return value as T;
}

// A server address the key's requests will go to (and carry the key to):
// only an absolute http or https URL.
export function optionalBaseUrl(body: Body): string | undefined {
  const value = optionalString(body, "baseUrl")?.trim();
  if (!value) return undefined;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    throw new RouterError(400, "baseUrl must be an http or https URL");
  }
  if (url.protocol !== "http:" && url.protocol !== "https:")
    throw new RouterError(400, "baseUrl must be an http or https URL");
  return value;
}
