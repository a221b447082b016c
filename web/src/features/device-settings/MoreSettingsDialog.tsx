// "More settings": incognito mode and whether its words count, whether the
// update window opens by itself, when the dictation pill shows and how tones
// are switched. Every control writes straight through the preferences or
// user writer, which show the failure text and keep the stored value.
import type { ReactNode } from "react";
import {
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControl,
  FormControlLabel,
  MenuItem,
  Select,
  Stack,
  Switch,
  Typography,
} from "@mui/material";
import { defaultPreferences, LOCAL_USER_ID, type PillVisibility, type UserPreferences } from "../../data/user";
import { updatePreferences, updateUser } from "../../state/user-sync";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import { closeDialog } from "../../state/dialogs";
import type { AppStore } from "../../state/store";
import { PILL_VISIBILITIES, applyIncognito, stylingModeShown, stylingModeToStore } from "./decisions";
import { say } from "./messages";

const ignore = () => undefined;

export function saveIncognito(store: AppStore, enabled: boolean): Promise<UserPreferences> {
  return updatePreferences(store, (prefs) => applyIncognito(prefs, enabled), say("saveIncognitoFailed"));
}

function Row({ control, description }: { control: ReactNode; description: ReactNode }) {
  return (
    <Stack>
      {control}
      <Typography variant="body2" color="text.secondary">{description}</Typography>
    </Stack>
  );
}

function SwitchRow(props: { field: string; checked: boolean; label: ReactNode; description: ReactNode; onChange(checked: boolean): void }) {
  return (
    <Row
      control={
        <FormControlLabel
          control={<Switch checked={props.checked} data-field={props.field} onChange={(e) => props.onChange(e.target.checked)} />}
          label={props.label}
        />
      }
      description={props.description}
    />
  );
}

const PILL_LABELS = { persistent: "persistent", while_active: "whileActive", hidden: "hidden" } as const;

export function MoreSettingsDialog() {
  const store = useAppStoreApi();
  const open = useAppState((s) => s.settings.moreSettingsDialogOpen);
  const prefs = useAppState((s) => s.userPrefs) ?? defaultPreferences();
  const stylingMode = useAppState((s) => s.userById[LOCAL_USER_ID]?.stylingMode ?? null);
  const close = () => closeDialog(store, "moreSettingsDialogOpen");
  const change = (apply: (p: UserPreferences) => void, failure: string) =>
    void updatePreferences(store, apply, failure).catch(ignore);

  return (
    <Dialog open={open} onClose={close} fullWidth maxWidth="sm" data-dialog="more-settings">
      <DialogTitle><Message id="more_settings" defaultMessage="More settings" /></DialogTitle>
      <DialogContent>
        <Stack spacing={2.5} sx={{ pt: 1 }}>
          <SwitchRow
            field="incognito"
            checked={prefs.incognitoModeEnabled === true}
            label={<Message id="incognito_mode" defaultMessage="Incognito mode" />}
            description={<Message id="when_enabled_razuva_will_not_save_transcription_history_or_a"
              defaultMessage="When enabled, Lorvo will not save transcription history or audio snapshots." />}
            onChange={(checked) => void saveIncognito(store, checked).catch(ignore)}
          />
          {prefs.incognitoModeEnabled === true && (
            <SwitchRow
              field="incognito-stats"
              checked={prefs.incognitoModeIncludeInStats === true}
              label={<Message id="include_incognito_in_stats" defaultMessage="Include incognito in stats" />}
              description={<Message id="if_enabled_words_dictated_in_incognito_mode_will_still_count"
                defaultMessage="If enabled, words dictated in incognito mode will still count toward your usage statistics." />}
              onChange={(checked) => change((p) => void (p.incognitoModeIncludeInStats = checked), say("saveIncognitoStatsFailed"))}
            />
          )}
          <SwitchRow
            field="show-updates"
            checked={prefs.ignoreUpdateDialog !== true}
            label={<Message id="automatically_show_updates" defaultMessage="Automatically show updates" />}
            description={<Message id="automatically_open_the_update_window_when_a_new_version_is_a"
              defaultMessage="Automatically open the update window when a new version is available." />}
            onChange={(checked) => change((p) => void (p.ignoreUpdateDialog = !checked), say("saveUpdateDialogFailed"))}
          />
          <Row
            control={
              <Stack direction="row" alignItems="center" justifyContent="space-between">
                <Typography><Message id="dictation_pill_visibility" defaultMessage="Dictation pill visibility" /></Typography>
                <FormControl size="small" sx={{ minWidth: 180 }}>
                  <Select
                    value={prefs.dictationPillVisibility ?? "while_active"}
                    data-field="pill-visibility"
                    inputProps={{ "aria-label": say("pillVisibility") }}
                    onChange={(e) => change((p) => void (p.dictationPillVisibility = e.target.value as PillVisibility), say("savePillVisibilityFailed"))}
                  >
                    {PILL_VISIBILITIES.map((value) => (
                      <MenuItem key={value} value={value}>{say(PILL_LABELS[value])}</MenuItem>
                    ))}
                  </Select>
                </FormControl>
              </Stack>
            }
            description={<Message id="control_when_the_dictation_pill_is_shown_on_screen" defaultMessage="Control when the dictation pill is shown on screen." />}
          />
          <Row
            control={
              <Stack direction="row" alignItems="center" justifyContent="space-between">
                <Typography><Message id="tone_mode" defaultMessage="Tone mode" /></Typography>
                <FormControl size="small" sx={{ minWidth: 180 }}>
                  <Select
                    value={stylingModeShown(stylingMode)}
                    data-field="tone-mode"
                    inputProps={{ "aria-label": say("toneMode") }}
                    onChange={(e) =>
                      void updateUser(store, (u) => void (u.stylingMode = stylingModeToStore(String(e.target.value))),
                        say("saveStylingModeFailed")).catch(ignore)}
                  >
                    <MenuItem value="app">{say("basedOnApp")}</MenuItem>
                    <MenuItem value="manual">{say("manual")}</MenuItem>
                  </Select>
                </FormControl>
              </Stack>
            }
            description={<Message id="choose_how_to_switch_between_tones" defaultMessage="Choose how to switch between tones." />}
          />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={close}><Message id="close" defaultMessage="Close" /></Button>
      </DialogActions>
    </Dialog>
  );
}
