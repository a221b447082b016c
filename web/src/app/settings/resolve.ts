// Which settings section a path shows: "/settings" opens the first section,
// a section path that no entry has goes back to "/settings".

export interface SectionEntry {
  path: string;
}

export type SectionChoice<T extends SectionEntry> =
  | { kind: "empty" }
  | { kind: "show"; section: T }
  | { kind: "redirect"; to: string };

export function resolveSection<T extends SectionEntry>(sections: readonly T[], param: string | undefined): SectionChoice<T> {
  if (param === undefined) {
    const first = sections[0];
    return first ? { kind: "redirect", to: `/settings/${first.path}` } : { kind: "empty" };
  }
  const section = sections.find((entry) => entry.path === param);
  return section ? { kind: "show", section } : { kind: "redirect", to: "/settings" };
}
