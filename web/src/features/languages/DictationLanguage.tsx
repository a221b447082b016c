// The language row of the transcription settings and the "Dictation
// language" dialog that binds further languages to hotkeys of their own.
// The hotkey recorder and the savers come from the features that own them;
// the decisions are in hotkeys.ts and save.ts.
import { useEffect, useState, type ReactNode } from "react";
import {
  Alert,
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  MenuItem,
  Select,
  Stack,
  Tooltip,
  Typography,
} from "@mui/material";
import { AddIcon, CloseIcon, WarningIcon } from "../../core/icons";
import { Message, formatMessage, messageId } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import type { AppState } from "../../state/store";
import { KEYBOARD_LAYOUT, isBaseLanguage, languageName, languagePickerCodes } from "./table";
import { primaryDictationLanguage } from "./resolve";
import {
  additionalLanguageActions,
  buildLanguageRows,
  hasOverlappingHotkeys,
  nextLanguageToAdd,
  type LanguageRow,
} from "./hotkeys";
import { saveDictationLanguages, type LanguageSaveDeps } from "./save";
import { HotkeySwitchRecorder } from "../hotkeys/settings/HotkeyRow";

const say = (english: string) => formatMessage({ id: messageId(english), defaultMessage: english });

function pickerLabel(code: string): string {
  return code === KEYBOARD_LAYOUT ? say("Keyboard layout") : (languageName(code) ?? code);
}

export interface HotkeyRecorderProps {
  keys: string[];
  onChange(keys: string[]): void;
}

export interface DictationLanguageProps {
  deps: LanguageSaveDeps;
  dictateDefaultCombo: string[];
  HotkeyRecorder?: (props: HotkeyRecorderProps) => ReactNode;
}

function LanguageSelect({ value, onChange, label }: { value: string; onChange(code: string): void; label?: string }) {
  return (
    <Select size="small" value={value} inputProps={{ "aria-label": label }} MenuProps={{ PaperProps: { sx: { maxHeight: 300 } } }}
      onChange={(e) => onChange(String(e.target.value))}>
      {languagePickerCodes().map((code) => (
        <MenuItem key={code} value={code}>{pickerLabel(code)}</MenuItem>
      ))}
    </Select>
  );
}

const dialogOpen = (s: AppState) => Boolean(s.settings.dictationLanguageDialogOpen);

function setDialogOpen(store: ReturnType<typeof useAppStoreApi>, open: boolean) {
  store.setState((d) => void (d.settings.dictationLanguageDialogOpen = open));
}

export function DictationLanguageDialog({ deps, dictateDefaultCombo, HotkeyRecorder = HotkeySwitchRecorder }: DictationLanguageProps) {
  const store = useAppStoreApi();
  const open = useAppState(dialogOpen);
  const [rows, setRows] = useState<LanguageRow[]>([]);
  useEffect(() => {
    if (open) setRows(buildLanguageRows(store.getState(), dictateDefaultCombo));
  }, [open, store, dictateDefaultCombo]);
  const close = () => setDialogOpen(store, false);
  const update = (index: number, change: Partial<LanguageRow>) =>
    setRows((current) => current.map((row, i) => (i === index ? { ...row, ...change } : row)));
  const save = async () => {
    await saveDictationLanguages(store, rows, deps);
    close();
  };
  return (
    <Dialog open={open} onClose={close} PaperProps={{ sx: { width: 480 } }}>
      <DialogTitle>
        <Message id="dictation_language" defaultMessage="Dictation language" />
        <Typography variant="body2" color="text.secondary">
          <Message id="configure_multiple_dictation_languages_with_hotkeys" defaultMessage="Configure multiple dictation languages with hotkeys." />
        </Typography>
      </DialogTitle>
      <DialogContent>
        <Stack spacing={1.5}>
          {rows.map((row, index) => (
            <Stack key={index} direction="row" spacing={1} alignItems="center">
              <HotkeyRecorder keys={row.keys} onChange={(keys) => update(index, { keys })} />
              <LanguageSelect value={row.language} onChange={(language) => update(index, { language })} />
              {rows.length > 1 && (
                <IconButton aria-label={say("Delete")} onClick={() => setRows((current) => current.filter((_, i) => i !== index))}>
                  <CloseIcon />
                </IconButton>
              )}
            </Stack>
          ))}
          <Button onClick={() => setRows((current) => [...current, { language: nextLanguageToAdd(current), keys: [] }])}>
            <Message id="add_language" defaultMessage="Add language" />
          </Button>
          {hasOverlappingHotkeys(rows) && (
            <Alert severity="warning">
              <Message id="some_hotkeys_share_overlapping_keys_which_may_cause_conflict" defaultMessage="Some hotkeys share overlapping keys, which may cause conflicts." />
            </Alert>
          )}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={close}><Message id="cancel" defaultMessage="Cancel" /></Button>
        <Button variant="contained" onClick={() => void save()}><Message id="save" defaultMessage="Save" /></Button>
      </DialogActions>
    </Dialog>
  );
}

export function DictationLanguageRow({ deps, postProcessingOff }: { deps: LanguageSaveDeps; postProcessingOff: boolean }) {
  const store = useAppStoreApi();
  const hasAdditional = useAppState((s) => additionalLanguageActions(s).length > 0);
  const primary = useAppState((s) => primaryDictationLanguage(s));
  const openDialog = () => setDialogOpen(store, true);
  const choose = async (language: string) => {
    await deps.updatePreferredLanguage(language);
    await deps.reloadWritingStyles();
  };
  const warn = postProcessingOff && primary !== KEYBOARD_LAYOUT && !isBaseLanguage(primary);
  return (
    <Stack direction="row" spacing={1} alignItems="center">
      <Typography sx={{ flex: 1 }}><Message id="dictation_language" defaultMessage="Dictation language" /></Typography>
      {hasAdditional ? (
        <Button onClick={openDialog}><Message id="multiple_languages" defaultMessage="Multiple languages" /></Button>
      ) : (
        <>
          {warn && (
            <Tooltip title={say("Be sure to enable AI post processing when using this language for the best results.")}>
              <Box component="span" sx={{ display: "inline-flex", color: "warning.main" }} aria-hidden>
                <WarningIcon />
              </Box>
            </Tooltip>
          )}
          <LanguageSelect label={say("Dictation language")} value={primary} onChange={(language) => void choose(language).catch(() => undefined)} />
          <Tooltip title={say("Set up multiple languages with different hotkeys")}>
            <IconButton onClick={openDialog} aria-label={say("Set up multiple languages with different hotkeys")}>
              <AddIcon />
            </IconButton>
          </Tooltip>
        </>
      )}
    </Stack>
  );
}
