// Device-local storage of small values. A page whose storage cannot be
// reached (private mode, a blocked origin) behaves as if it were empty
// instead of failing the caller.

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch (error) {
    console.warn("Unable to access localStorage:", error);
    return null;
  }
}

export function readItem(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch (error) {
    console.warn("Unable to access localStorage:", error);
    return null;
  }
}

export function writeJson(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch (error) {
    console.warn("Unable to access localStorage:", error);
  }
}

export function removeItem(key: string): void {
  try {
    storage()?.removeItem(key);
  } catch (error) {
    console.warn("Unable to access localStorage:", error);
  }
}

// True only for stored JSON text equal to true; anything else, missing or
// unreadable, is false.
export function readFlag(key: string): boolean {
  const text = readItem(key);
  if (text === null) return false;
  try {
    return JSON.parse(text) === true;
  } catch {
    return false;
  }
}
