// The "Diagnostics" dialog: a summary of the settings in force and the last
// dictation, "Open logs", and "Export", which hands the report to the native
// side to be saved with the sanitised logs in one archive where the user
// chooses. The summary is read only while the dialog is open.
import { useState, type ReactNode } from "react";
import {
  Box,
  Button,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Link,
  Stack,
  Typography,
} from "@mui/material";
import { app, invoke } from "../../bridge";
import { showError, showSnackbar } from "../../core/snackbar";
import { Message, formatMessage, messageId, type MessageDescriptor } from "../../i18n";
import { closeDialog } from "../../state/dialogs";
import { useAppState, useAppStoreApi } from "../../state/context";
import type { AppState } from "../../state/store";
import { languageName } from "../languages/table";
import { openLogFolder } from "./logs";
import { MISSING, diagnosticsReport, diagnosticsSummary, milliseconds, type DiagnosticsSummary } from "./report";
import { useAppVersion } from "./version";

const say = (english: string) => formatMessage({ id: messageId(english), defaultMessage: english });
const joined = (parts: (string | null)[]) => parts.filter((part): part is string => Boolean(part)).join(" · ");

function Row({ label, value }: { label: string; value: ReactNode }) {
  return (
    <Stack direction="row" justifyContent="space-between" spacing={2}>
      <Typography variant="body2" color="text.secondary">{label}</Typography>
      <Typography variant="body2" sx={{ textAlign: "right", wordBreak: "break-word" }}>{value}</Typography>
    </Stack>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <Box>
      <Typography variant="subtitle2" sx={{ mb: 0.5 }}>{title}</Typography>
      <Stack spacing={0.25}>{children}</Stack>
    </Box>
  );
}

// The modes read as the settings name them; a mode this list does not know
// is shown as it is.
const MODE_TEXTS: Record<string, MessageDescriptor> = {
  local: { id: "running_on_local", defaultMessage: "local" },
  api: { id: "running_on_api", defaultMessage: "api" },
  cloud: { id: "running_on_cloud", defaultMessage: "cloud" },
  none: { id: "running_on_none", defaultMessage: "none" },
};

export function modeText(mode: string): string {
  const descriptor = Object.hasOwn(MODE_TEXTS, mode) ? MODE_TEXTS[mode] : undefined;
  return descriptor ? formatMessage(descriptor) : mode;
}

function translationLabel({ enabled, target }: DiagnosticsSummary["input"]["translation"]): string {
  if (!enabled) return say("Off");
  return target ? (languageName(target) ?? target) : say("On");
}

function Summary({ summary }: { summary: DiagnosticsSummary }) {
  const { transcription: t, postProcessing: p, lastDictation: last, input } = summary;
  const language = input.dictationLanguage;
  return (
    <Stack spacing={2}>
      <Row label={say("App version")} value={summary.version ?? "..."} />
      <Section title={say("Speech to text")}>
        <Row label={say("Running on")} value={joined([modeText(t.mode), t.provider, t.model])} />
        {t.mode === "local" && <Row label={say("Device")} value={t.device ?? MISSING} />}
      </Section>
      <Section title={say("Rewriting")}>
        <Row label={say("Running on")} value={joined([modeText(p.mode), p.provider, p.model])} />
        <Row label={say("Screen context")} value={p.screenContext ? say("On") : say("Off")} />
      </Section>
      {last && (
        <Section title={say("Last dictation")}>
          <Row label={say("Speech to text")} value={milliseconds(last.transcriptionMs)} />
          <Row label={say("Rewriting")} value={milliseconds(last.postProcessingMs)} />
          <Row label={say("Total")} value={milliseconds(last.totalMs)} />
          {last.warnings.length > 0 && <Row label={say("Warnings")} value={last.warnings.join("; ")} />}
        </Section>
      )}
      <Section title={say("Input")}>
        <Row label={say("Microphone")} value={input.microphone ?? say("System default")} />
        <Row label={say("Dictation language")} value={language ? (languageName(language) ?? language) : MISSING} />
        <Row label={say("Translation")} value={translationLabel(input.translation)} />
      </Section>
      {summary.configurationWarnings.length > 0 && (
        <Section title={say("Warnings")}>
          {summary.configurationWarnings.map((warning) => (
            <Typography key={warning} variant="body2" color="warning.main">{warning}</Typography>
          ))}
        </Section>
      )}
    </Stack>
  );
}

// Rendered only while the dialog is open: it follows the whole store.
function DiagnosticsContent({ onClose }: { onClose(): void }) {
  const store = useAppStoreApi();
  const state = useAppState((s: AppState) => s);
  const version = useAppVersion(true);
  const [exporting, setExporting] = useState(false);
  const summary = diagnosticsSummary(state, version);

  const exportReport = async () => {
    setExporting(true);
    try {
      // An export started before the version arrived still carries it.
      const known = version ?? (await app.getVersion().catch(() => null));
      const report = diagnosticsReport(diagnosticsSummary(store.getState(), known), new Date());
      const written = await invoke<boolean>("export_diagnostics", { diagnosticsInfo: report });
      if (written) showSnackbar(store, say("Diagnostics exported successfully"), { mode: "success" });
    } catch (error) {
      showError(store, error);
    } finally {
      setExporting(false);
    }
  };

  return (
    <>
      <DialogTitle>
        <Message id="diagnostics" defaultMessage="Diagnostics" />
      </DialogTitle>
      <DialogContent>
        <Stack spacing={2}>
          <Link component="button" type="button" onClick={() => void openLogFolder()} sx={{ alignSelf: "flex-start" }}>
            <Message id="open_logs" defaultMessage="Open logs" />
          </Link>
          <Summary summary={summary} />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={onClose}>
          <Message id="close" defaultMessage="Close" />
        </Button>
        <Button
          variant="contained"
          disabled={exporting}
          startIcon={exporting ? <CircularProgress size={16} /> : undefined}
          onClick={() => void exportReport()}
        >
          <Message id="export" defaultMessage="Export" />
        </Button>
      </DialogActions>
    </>
  );
}

const dialogOpen = (s: AppState) => s.settings.diagnosticsDialogOpen;

export function DiagnosticsDialog() {
  const store = useAppStoreApi();
  const open = useAppState(dialogOpen);
  const close = () => closeDialog(store, "diagnosticsDialogOpen");
  return (
    <Dialog open={open} onClose={close} PaperProps={{ sx: { width: 520 } }}>
      {open && <DiagnosticsContent onClose={close} />}
    </Dialog>
  );
}
