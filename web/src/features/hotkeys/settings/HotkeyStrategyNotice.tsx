// Which way the shortcuts reach Lorvo in this session, and whether their
// keys are kept from the focused app: the keyboard listener on X11, the
// desktop's global shortcuts where its portal offers them, or the
// compositor's key bindings elsewhere on Wayland.
import { Alert, Typography } from "@mui/material";
import { Message } from "../../../i18n";
import { useAppState } from "../../../state/context";
import { CANCEL, resolveHotkeyCombos } from "../combos";
import { isBoundAtTheDesktop, usesPortalShortcuts } from "../portal-shortcuts";
import { useHotkeyPlatform } from "./HotkeyField";
import { CompositorHotkeysNotice, usesCompositorBindings } from "./CompositorBindings";

export const LISTENER_STRATEGY = "listener";

export function HotkeyStrategyNotice() {
  const strategy = useAppState((s) => s.hotkeyStrategy);
  const error = useAppState((s) => s.portalShortcuts?.error ?? null);
  if (usesCompositorBindings(strategy)) return <CompositorHotkeysNotice />;
  if (usesPortalShortcuts(strategy))
    return (
      <Alert severity={error ? "warning" : "info"} data-testid="hotkeys-portal-notice">
        <Message
          id="hotkeys_portal_notice"
          defaultMessage="Your desktop delivers these shortcuts to Lorvo and keeps their keys from the focused app. It asks you once to confirm them and may let you pick other keys; the keys it uses are shown under each shortcut."
        />
        {error && (
          <Typography variant="body2" sx={{ mt: 1 }}>
            <Message
              id="portal_shortcuts_not_bound"
              defaultMessage="The desktop did not take the shortcuts: {reason}"
              values={{ reason: error }}
            />
          </Typography>
        )}
      </Alert>
    );
  if (strategy === LISTENER_STRATEGY)
    return (
      <Alert severity="info" data-testid="hotkeys-listener-notice">
        <Message
          id="hotkeys_listener_notice"
          defaultMessage="Lorvo hears these shortcuts in every app and keeps their keys from the focused app. A shortcut that ends on a modifier key (such as Ctrl+Shift) or holds Fn is heard but not kept from it: X11 cannot hold such keys back."
        />
      </Alert>
    );
  return null;
}

// Under a shortcut, the keys the desktop bound for it, or why the cancel
// shortcut is not bound there.
export function PortalTriggerLine({ action }: { action: string }) {
  const platform = useHotkeyPlatform();
  const strategy = useAppState((s) => s.hotkeyStrategy);
  const trigger = useAppState((s) => s.portalShortcuts?.shortcuts.find((b) => b.action === action)?.trigger ?? null);
  const unbound = useAppState((s) => {
    if (action !== CANCEL) return false;
    const [combo] = resolveHotkeyCombos(s, action, platform);
    return !!combo && !isBoundAtTheDesktop(s, action, combo);
  });
  if (!usesPortalShortcuts(strategy)) return null;
  if (unbound)
    return (
      <Typography variant="body2" color="warning.main" data-testid={`portal-unbound-${action}`}>
        <Message
          id="portal_cancel_needs_a_modifier"
          defaultMessage="Your desktop holds its shortcuts at all times, so this one is bound there only with Ctrl, Alt, Shift or Super: a key alone would be taken from every app."
        />
      </Typography>
    );
  if (!trigger) return null;
  return (
    <Typography variant="body2" color="text.secondary" data-testid={`portal-trigger-${action}`}>
      <Message id="portal_shortcut_trigger" defaultMessage="Desktop shortcut: {trigger}" values={{ trigger }} />
    </Typography>
  );
}
