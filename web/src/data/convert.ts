// Small readers shared by the repositories. Native replies are JSON objects
// whose optional fields may be missing or null; these turn one field into the
// interface's type with a fallback, never throwing on a reply, so one odd
// value cannot hide a whole list. Times are milliseconds on the native side
// and ISO 8601 text inside the interface.

export type Raw = Record<string, unknown>;

// The one local user every record names.
export const LOCAL_USER_ID = "local-user-id";

// The earliest and latest instants a Date can hold.
const MAX_DATE_MS = 8.64e15;
const EPOCH_ISO = "1970-01-01T00:00:00.000Z";

export const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

export const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);

export const flag = (value: unknown, fallback: boolean): boolean => (typeof value === "boolean" ? value : fallback);

export const optionalFlag = (value: unknown): boolean | null => (typeof value === "boolean" ? value : null);

export const number = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;

export const integer = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : fallback;

export const optionalInteger = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? Math.trunc(value) : null;

export function isRaw(value: unknown): value is Raw {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// A list reply: anything but an array reads as empty, and entries that are
// not objects are skipped.
export function rawList(value: unknown): Raw[] {
  return Array.isArray(value) ? value.filter(isRaw) : [];
}

export function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

// Milliseconds since the epoch as ISO text; a value that is not a time reads
// as the epoch rather than failing the record.
export function isoFromMillis(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value) || Math.abs(value) > MAX_DATE_MS) return EPOCH_ISO;
  return new Date(value).toISOString();
}

// ISO text as whole milliseconds. Writing a record with a time that does not
// parse is refused before anything reaches the database.
export function millisFromIso(value: string, field: string): number {
  const millis = Date.parse(value);
  if (Number.isNaN(millis)) throw new Error(`Invalid time for ${field}: ${JSON.stringify(value)}`);
  return Math.trunc(millis);
}

// A JSON text stored in a column; unreadable text reads as none.
export function parseJsonText(value: unknown): unknown {
  if (typeof value !== "string" || value === "") return null;
  try {
    return JSON.parse(value);
  } catch {
    return null;
  }
}

export function jsonObjectText(value: unknown): Record<string, unknown> | null {
  const parsed = parseJsonText(value);
  return isRaw(parsed) ? parsed : null;
}

// A page argument: truncated to a whole number and raised to 0 when
// negative; not a number gives the fallback. The native side takes an
// unsigned 32-bit value.
export function pageNumber(value: number | undefined, fallback: number): number {
  if (value === undefined || !Number.isFinite(value)) return fallback;
  return Math.min(0xffffffff, Math.max(0, Math.trunc(value)));
}

// Newest first by an ISO time; equal times keep their order.
export function newestFirst<T extends { createdAt: string }>(items: T[]): T[] {
  return [...items].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt));
}
