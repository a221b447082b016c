// The hotkeys the desktop portal bound for us, as the store keeps them: the
// trigger the desktop shows for each action, or why binding failed.
export interface PortalShortcut {
  action: string;
  trigger: string;
}

export interface PortalShortcuts {
  shortcuts: PortalShortcut[];
  error: string | null;
}
