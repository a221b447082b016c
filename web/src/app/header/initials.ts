// The letters the profile avatar shows: the first letter of the first and of
// the last name, or of the only name. Whole characters, not UTF-16 halves.

export function initials(name: string): string {
  const parts = name.trim().split(/\s+/).filter(Boolean);
  if (parts.length === 0) return "";
  const first = (part: string) => Array.from(part)[0] ?? "";
  const letters = parts.length === 1 ? first(parts[0]) : first(parts[0]) + first(parts[parts.length - 1]);
  return letters.toLocaleUpperCase();
}
