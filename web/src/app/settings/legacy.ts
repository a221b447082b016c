// Where the addresses of the former settings screen ("/settings" and
// "/settings/<section>") lead now, so bookmarks, links in other pages and
// older tests keep working: the two sections moved to the transcription
// page, everything else goes to the settings page.

const MOVED_SECTIONS: Record<string, string> = {
  transcription: "/dashboard/transcription",
  "post-processing": "/dashboard/transcription",
};

export function legacySettingsTarget(section: string | undefined): string {
  return (section !== undefined && MOVED_SECTIONS[section]) || "/dashboard/settings";
}
