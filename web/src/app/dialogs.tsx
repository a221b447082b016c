// The settings dialogs, mounted once for every route by the root layout. Each
// opens while its store flag is set (openDialog, state/dialogs.ts) and clears
// it on close. Features add their dialog here, one line each.
import type { JSX } from "react";
import type { DialogFlag } from "../state/store";
import { MultiDeviceDialog } from "../features/multi-device/MultiDeviceDialog";
import { ShortcutsDialog } from "../features/hotkeys/settings/ShortcutsDialog";
import { AgentModeDialog } from "../features/agent/AgentModeDialog";
import { AppKeybindingsDialog, AudioDialog, MicrophoneDialog, MoreSettingsDialog } from "../features/device-settings";
import { ClearLocalDataDialog } from "../features/settings/ClearLocalDataDialog";
import { ProfileDialog } from "../features/settings/ProfileDialog";
import { DictationLanguageDialogMount } from "../features/settings/TranscriptionPage";
import { DiagnosticsDialog } from "../features/diagnostics";
import { UpdateDialog } from "../features/updater";

export const MOUNTED_DIALOGS: { flag: DialogFlag | null; element: JSX.Element }[] = [
  { flag: "multiDeviceDialogOpen", element: <MultiDeviceDialog /> },
  { flag: "shortcutsDialogOpen", element: <ShortcutsDialog /> },
  { flag: "microphoneDialogOpen", element: <MicrophoneDialog /> },
  { flag: "audioDialogOpen", element: <AudioDialog /> },
  { flag: "moreSettingsDialogOpen", element: <MoreSettingsDialog /> },
  { flag: "appKeybindingsDialogOpen", element: <AppKeybindingsDialog /> },
  { flag: "clearLocalDataDialogOpen", element: <ClearLocalDataDialog /> },
  { flag: "profileDialogOpen", element: <ProfileDialog /> },
  { flag: "dictationLanguageDialogOpen", element: <DictationLanguageDialogMount /> },
  { flag: "diagnosticsDialogOpen", element: <DiagnosticsDialog /> },
  { flag: "agentModeDialogOpen", element: <AgentModeDialog /> },
  // Opened by the update flow (`updater.dialogOpen`), not by a settings flag.
  { flag: null, element: <UpdateDialog /> },
];
