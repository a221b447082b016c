// The sections of the settings page ("/settings/<path>"), in the order the
// section list shows them. Each feature with settings adds its one entry.
import type { JSX } from "react";

export const SETTINGS_SECTIONS: { path: string; labelId: string; label: string; element: JSX.Element }[] = [];
