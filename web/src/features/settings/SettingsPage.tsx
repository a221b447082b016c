// The settings page ("/dashboard/settings"): the start-at-login switch and
// the entries that open the settings dialogs, the about dialog and the
// project's documents, and clearing the local data.
import { useState } from "react";
import { FormControlLabel, ListItem, Stack, Switch } from "@mui/material";
import { opener } from "../../bridge";
import { showError } from "../../core/snackbar";
import { Message } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import type { DialogFlag } from "../../state/store";
import { openDialog } from "../../state/dialogs";
import { setAutoLaunch } from "./autostart";
import { DOCUMENT_ADDRESSES, type DocumentAddresses } from "./documents";
import { EntryRow, PageTitle, Section } from "./Section";
import { PLACE } from "../../i18n/places";
import { AboutDialog } from "../diagnostics";

const M = {
  title: PLACE.settings,
  general: { id: "general", defaultMessage: "General" },
  startup: { id: "start_on_system_startup", defaultMessage: "Start on system startup" },
  advanced: { id: "advanced", defaultMessage: "Advanced" },
  about: { id: "about", defaultMessage: "About" },
  advancedNote: { id: "manage_your_account_preferences_and_settings", defaultMessage: "About Lorvo, its terms and its privacy policy." },
  terms: { id: "terms_conditions", defaultMessage: "Terms & conditions" },
  privacy: { id: "privacy_policy", defaultMessage: "Privacy policy" },
  danger: { id: "danger_zone", defaultMessage: "Danger zone" },
  dangerNote: {
    id: "be_careful_with_these_actions_they_can_have_significant_cons",
    defaultMessage: "Be careful with these actions: what they remove from this computer cannot be brought back.",
  },
  clear: { id: "clear_local_data", defaultMessage: "Clear local data" },
};

interface DialogEntry {
  entry: string;
  flag: DialogFlag;
  label: { id: string; defaultMessage: string };
  // Shown only when the platform can bind paste keys per application.
  needsPasteKeybinds?: boolean;
}

const GENERAL_ENTRIES: DialogEntry[] = [
  { entry: "microphone", flag: "microphoneDialogOpen", label: { id: "microphone", defaultMessage: "Microphone" } },
  { entry: "audio", flag: "audioDialogOpen", label: { id: "audio", defaultMessage: "Audio" } },
  { entry: "shortcuts", flag: "shortcutsDialogOpen", label: { id: "hotkey_shortcuts", defaultMessage: "Hotkey shortcuts" } },
  { entry: "diagnostics", flag: "diagnosticsDialogOpen", label: PLACE.diagnostics },
  {
    entry: "app-paste-bindings",
    flag: "appKeybindingsDialogOpen",
    label: { id: "app_paste_bindings", defaultMessage: "App paste bindings" },
    needsPasteKeybinds: true,
  },
  { entry: "multi-device", flag: "multiDeviceDialogOpen", label: { id: "multi_device", defaultMessage: "Multi-device" } },
  { entry: "assistant-mode", flag: "agentModeDialogOpen", label: PLACE.assistantMode },
  { entry: "more-settings", flag: "moreSettingsDialogOpen", label: { id: "more_settings", defaultMessage: "More settings" } },
];

function StartupSwitch() {
  const store = useAppStoreApi();
  const enabled = useAppState((s) => s.settings.autoLaunchEnabled);
  const loading = useAppState((s) => s.settings.autoLaunchStatus === "loading");
  return (
    <ListItem>
      <FormControlLabel
        sx={{ flex: 1, justifyContent: "space-between", ml: 0 }}
        labelPlacement="start"
        label={<Message {...M.startup} />}
        control={
          <Switch
            id="start-on-startup"
            checked={enabled}
            disabled={loading}
            onChange={(event) => void setAutoLaunch(store, event.target.checked)}
          />
        }
      />
    </ListItem>
  );
}

export function SettingsPage({ documents = DOCUMENT_ADDRESSES }: { documents?: DocumentAddresses }) {
  const store = useAppStoreApi();
  const pasteKeybinds = useAppState((s) => s.supportsPasteKeybinds);
  const [aboutOpen, setAboutOpen] = useState(false);
  const open = (url: string) => () => void opener.openUrl(url).catch((error: unknown) => showError(store, error));
  return (
    <Stack sx={{ p: 3 }} id="settings-page">
      <PageTitle text={M.title} />
      <Section id="settings-general" title={M.general}>
        <StartupSwitch />
        {GENERAL_ENTRIES.filter((entry) => pasteKeybinds || !entry.needsPasteKeybinds).map((entry) => (
          <EntryRow key={entry.entry} entry={entry.entry} label={entry.label} onOpen={() => openDialog(store, entry.flag)} />
        ))}
      </Section>
      <Section id="settings-advanced" title={M.advanced} description={M.advancedNote}>
        <EntryRow entry="about" label={M.about} onOpen={() => setAboutOpen(true)} />
        {documents.terms && <EntryRow entry="terms" label={M.terms} onOpen={open(documents.terms)} />}
        {documents.privacy && <EntryRow entry="privacy" label={M.privacy} onOpen={open(documents.privacy)} />}
      </Section>
      <AboutDialog open={aboutOpen} onClose={() => setAboutOpen(false)} />
      <Section id="settings-danger" title={M.danger} description={M.dangerNote}>
        <EntryRow entry="clear-local-data" label={M.clear} danger onOpen={() => openDialog(store, "clearLocalDataDialogOpen")} />
      </Section>
    </Stack>
  );
}
