// The "Keyboard shortcuts" dialog: one hotkey row per action the user can
// bind (the assistant row only while assistant mode is on, the tone row
// only while tones are switched by hand), opened by the store's
// `shortcutsDialogOpen`.
import { Box, Button, CircularProgress, Dialog, DialogActions, DialogContent, DialogTitle, Stack, Typography } from "@mui/material";
import { closeDialog } from "../../../state/dialogs";
import { Message, messageId } from "../../../i18n";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { LOCAL_USER_ID } from "../../../data/user";
import { HotkeyRow } from "./HotkeyRow";
import { visibleShortcutRows, type ShortcutRow } from "./rows";
import { CompositorBindingLines, usesCompositorBindings } from "./CompositorBindings";
import { HotkeyStrategyNotice, PortalTriggerLine } from "./HotkeyStrategyNotice";

const FLAG = "shortcutsDialogOpen";

function RowView({ row, compositor }: { row: ShortcutRow; compositor: boolean }) {
  return (
    <Stack spacing={1}>
    <Stack direction="row" spacing={2} alignItems="flex-start" justifyContent="space-between">
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography variant="subtitle2">
          <Message id={messageId(row.title)} defaultMessage={row.title} />
        </Typography>
        <Typography variant="body2" color="text.secondary">
          <Message id={messageId(row.description)} defaultMessage={row.description} />
        </Typography>
      </Box>
      <HotkeyRow action={row.action} />
    </Stack>
    {compositor && <CompositorBindingLines action={row.action} />}
    <PortalTriggerLine action={row.action} />
    </Stack>
  );
}

export function ShortcutsDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings[FLAG]);
  const loading = useAppState((s) => s.settings.hotkeysStatus === "loading");
  const assistant = useAppState((s) => s.local.assistantModeEnabled);
  const stylingMode = useAppState((s) => s.userById[LOCAL_USER_ID]?.stylingMode);
  const rows = visibleShortcutRows(assistant, stylingMode);
  const compositor = useAppState((s) => usesCompositorBindings(s.hotkeyStrategy));
  const close = () => closeDialog(store, FLAG);
  return (
    <Dialog open={open} onClose={close} maxWidth="md" fullWidth>
      <DialogTitle>
        <Message id="keyboard_shortcuts" defaultMessage="Keyboard shortcuts" />
        <Typography variant="body2" color="text.secondary">
          <Message
            id="customize_your_keyboard_shortcuts_keyboard_shortcuts_can_be"
            defaultMessage="Customize your keyboard shortcuts. Keyboard shortcuts can be triggered from within any app."
          />
        </Typography>
      </DialogTitle>
      <DialogContent>
        {loading ? (
          <Box sx={{ display: "flex", justifyContent: "center", py: 4 }}>
            <CircularProgress />
          </Box>
        ) : (
          <Stack spacing={3} sx={{ pt: 1 }}>
            <HotkeyStrategyNotice />
            {rows.map((row) => (
              <RowView key={row.action} row={row} compositor={compositor} />
            ))}
          </Stack>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={close}>
          <Message id="close" defaultMessage="Close" />
        </Button>
      </DialogActions>
    </Dialog>
  );
}
