// "App Paste Bindings": the keystroke a paste sends to each registered
// application. Terminals take Ctrl+Shift+V; every other application gets the
// default Ctrl+V, which is stored as no binding at all.
import { useEffect, useState } from "react";
import {
  Avatar,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  MenuItem,
  Select,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableRow,
  Typography,
} from "@mui/material";
import { appTargetRepository, type AppTarget } from "../../data/app-target-repo";
import { fileStoreRepository } from "../../data/file-store-repo";
import { showError } from "../../core/snackbar";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { closeDialog } from "../../state/dialogs";
import type { AppStore } from "../../state/store";
import {
  DEFAULT_PASTE_KEYBIND,
  TERMINAL_PASTE_KEYBIND,
  appTargetsByName,
  pasteKeybindShown,
  pasteKeybindToStore,
} from "./decisions";
import { say } from "./messages";

// Saves the record with the new binding and keeps the store's copy in step;
// a failure shows the native error and leaves the stored record shown.
export async function savePasteKeybind(store: AppStore, target: AppTarget, value: string): Promise<void> {
  try {
    const saved = await appTargetRepository.upsertAppTarget({
      id: target.id,
      name: target.name,
      toneId: target.toneId,
      iconPath: target.iconPath,
      pasteKeybind: pasteKeybindToStore(value),
    });
    store.setState((draft) => void (draft.appTargetById[saved.id] = saved));
  } catch (error) {
    showError(store, error);
  }
}

function AppIcon({ target }: { target: AppTarget }) {
  const [src, setSrc] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setSrc(undefined);
    if (target.iconPath) {
      fileStoreRepository.getDownloadUrl(target.iconPath).then(
        (url) => live && setSrc(url),
        () => undefined,
      );
    }
    return () => void (live = false);
  }, [target.iconPath]);
  return <Avatar variant="rounded" src={src} alt="" sx={{ width: 28, height: 28 }}>{target.name.slice(0, 1).toUpperCase()}</Avatar>;
}

const byId = (s: { appTargetById: Record<string, AppTarget> }) => s.appTargetById;

export function AppKeybindingsDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.appKeybindingsDialogOpen);
  const targets = appTargetsByName(Object.values(useAppState(byId)));
  const close = () => closeDialog(store, "appKeybindingsDialogOpen");

  return (
    <Dialog open={open} onClose={close} fullWidth maxWidth="sm" data-dialog="app-keybindings">
      <DialogTitle>
        <Message id="app_paste_bindings" defaultMessage="App paste bindings" />
        <Typography variant="body2" color="text.secondary">
          <Message id="different_applications_use_different_keyboard_shortcuts_for"
            defaultMessage="Different applications use different keyboard shortcuts for pasting. Select the keybind that works best for each app." />
        </Typography>
      </DialogTitle>
      <DialogContent>
        {targets.length === 0 ? (
          <Typography color="text.secondary" data-role="empty">
            <Message id="no_apps_registered_yet_start_dictating_in_an_app_and_it_will"
              defaultMessage="No apps registered yet. Start dictating in an app and it will appear here." />
          </Typography>
        ) : (
          <Table size="small">
            <TableHead>
              <TableRow>
                <TableCell><Message id="app" defaultMessage="App" /></TableCell>
                <TableCell><Message id="paste_keybind" defaultMessage="Paste keybind" /></TableCell>
              </TableRow>
            </TableHead>
            <TableBody>
              {targets.map((target) => (
                <TableRow key={target.id} data-app-target={target.id}>
                  <TableCell>
                    <span style={{ display: "inline-flex", alignItems: "center", gap: 8 }}>
                      <AppIcon target={target} />
                      {target.name}
                    </span>
                  </TableCell>
                  <TableCell>
                    <Select
                      size="small"
                      value={pasteKeybindShown(target.pasteKeybind)}
                      inputProps={{ "aria-label": say("pasteKeybind") }}
                      onChange={(e) => void savePasteKeybind(store, target, String(e.target.value))}
                    >
                      <MenuItem value={DEFAULT_PASTE_KEYBIND}>{say("defaultPaste")}</MenuItem>
                      <MenuItem value={TERMINAL_PASTE_KEYBIND}>{say("terminalPaste")}</MenuItem>
                    </Select>
                  </TableCell>
                </TableRow>
              ))}
            </TableBody>
          </Table>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={close}><Message id="close" defaultMessage="Close" /></Button>
      </DialogActions>
    </Dialog>
  );
}
