// Where hotkeys come from the compositor's key bindings (Wayland without a
// shortcuts portal): the reason, and under each action the sway lines to
// paste for its first shortcut. The cancel shortcut gets lines only with a
// modifier, as the portal binds it.
import { Alert, Box, Typography } from "@mui/material";
import { Message } from "../../../i18n";
import { useAppState } from "../../../state/context";
import { CANCEL, resolveHotkeyCombos } from "../combos";
import { cancelBindableAtTheDesktop } from "../portal-shortcuts";
import { swayBindingLines } from "./sway-lines";
import { useHotkeyPlatform } from "./HotkeyField";
import { useExecutablePath } from "./executable-path";

export const COMPOSITOR_STRATEGY = "compositor";

export function usesCompositorBindings(strategy: string | null): boolean {
  return strategy === COMPOSITOR_STRATEGY;
}

export function CompositorHotkeysNotice() {
  return (
    <Alert severity="info">
      <Message
        id="wayland_compositor_hotkeys_notice"
        defaultMessage="On this Wayland desktop no application can listen to the keyboard, so your shortcuts reach Lorvo through your compositor's key bindings, and the compositor, not Lorvo, decides whether the focused app also gets the keys. For sway, add these lines to ~/.config/sway/config and reload sway."
      />
    </Alert>
  );
}

export function CompositorBindingLines({ action }: { action: string }) {
  const platform = useHotkeyPlatform();
  const hotkeyById = useAppState((s) => s.hotkeyById);
  const executable = useExecutablePath();
  const combo = resolveHotkeyCombos({ hotkeyById }, action, platform)[0];
  if (!combo || executable === undefined) return null;
  if (action === CANCEL && !cancelBindableAtTheDesktop(combo))
    return (
      <Typography variant="body2" color="warning.main" data-testid={`sway-unbound-${action}`}>
        <Message
          id="sway_cancel_needs_a_modifier"
          defaultMessage="sway holds its key bindings at all times, so a key alone such as Escape would be taken from every app. Give the cancel shortcut Ctrl, Alt, Shift or Super to get its lines."
        />
      </Typography>
    );
  const lines = swayBindingLines(action, combo, executable);
  if (!lines)
    return (
      <Typography variant="body2" color="warning.main">
        <Message
          id="sway_cannot_bind_this_shortcut"
          defaultMessage="sway cannot bind this shortcut: use at most one key besides Ctrl, Shift, Alt and Super, and no Fn."
        />
      </Typography>
    );
  return (
    <Box
      component="pre"
      data-testid={`sway-lines-${action}`}
      sx={{ m: 0, p: 1, fontFamily: "monospace", fontSize: 12, bgcolor: "action.hover", whiteSpace: "pre-wrap", userSelect: "all" }}
    >
      {lines.join("\n")}
    </Box>
  );
}
