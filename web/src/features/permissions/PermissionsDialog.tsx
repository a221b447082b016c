// The permissions-needed dialog of the dashboard: one row per permission
// with its state and an "Enable" button, and, once everything missing has
// been granted while the interface ran, the restart notice.
import { useEffect, useState } from "react";
import { Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, Stack, Typography } from "@mui/material";
import { processControl } from "../../bridge";
import { currentPlatform } from "../../core/platform";
import { showError } from "../../core/snackbar";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import {
  isGranted,
  nextDialogMode,
  permissionRows,
  requestPermission,
  statusChip,
  type DialogMode,
  type PermissionKind,
} from "./permissions";

export function PermissionsDialog() {
  const store = useAppStoreApi();
  const permissions = useAppState((s) => s.permissions);
  const [mode, setMode] = useState<DialogMode>("hidden");
  const [requesting, setRequesting] = useState<PermissionKind | null>(null);
  useEffect(() => setMode((previous) => nextDialogMode(previous, permissions)), [permissions]);

  const request = (kind: PermissionKind) => {
    setRequesting(kind);
    requestPermission(store, kind)
      .catch((error: unknown) => showError(store, error))
      .finally(() => setRequesting(null));
  };

  // Neither Escape nor a click outside closes it: onClose is not given.
  return (
    <Dialog open={mode !== "hidden"} id="permissions-dialog" maxWidth="sm" fullWidth>
      <DialogTitle>
        <Message id="permissions_needed" defaultMessage="Permissions needed" />
      </DialogTitle>
      <DialogContent>
        <Typography sx={{ mb: 2 }}>
          <Message
            id="razuva_is_an_ai_dictation_tool_it_needs_microphone_and_acces"
            defaultMessage="Lorvo is an AI dictation tool. It needs microphone and accessibility access in order to function properly."
          />
        </Typography>
        <Stack spacing={2}>
          {permissionRows(currentPlatform()).map((row) => {
            const state = permissions[row.kind];
            const chip = statusChip(state);
            return (
              <Box key={row.kind} data-permission={row.kind} sx={{ display: "flex", gap: 2, alignItems: "center" }}>
                <Box sx={{ flex: 1 }}>
                  <Typography fontWeight="bold">
                    <Message {...row.heading} />
                  </Typography>
                  <Typography variant="caption" color="text.secondary" component="div">
                    <Message {...row.location} />
                  </Typography>
                  <Typography variant="body2">
                    <Message {...row.explanation} />
                  </Typography>
                </Box>
                <Chip size="small" color={chip.color} label={<Message id={chip.id} defaultMessage={chip.defaultMessage} />} />
                <Button
                  variant="outlined"
                  size="small"
                  disabled={requesting !== null || isGranted(state)}
                  onClick={() => request(row.kind)}
                >
                  <Message id="enable" defaultMessage="Enable" />
                </Button>
              </Box>
            );
          })}
        </Stack>
        {mode === "restart" && (
          <Typography sx={{ mt: 2 }} id="permissions-restart-note">
            <Message
              id="please_restart_the_application_for_the_new_permissions_to_ta"
              defaultMessage="Please restart the application for the new permissions to take effect."
            />
          </Typography>
        )}
      </DialogContent>
      {mode === "restart" && (
        <DialogActions>
          <Button variant="contained" onClick={() => processControl.relaunch().catch((error) => showError(store, error))}>
            <Message id="restart" defaultMessage="Restart" />
          </Button>
        </DialogActions>
      )}
    </Dialog>
  );
}
