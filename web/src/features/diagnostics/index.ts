// The diagnostics feature: the Diagnostics dialog (mounted by the root
// layout), the About dialog (opened by the settings page) and the report.
export { DiagnosticsDialog } from "./DiagnosticsDialog";
export { AboutDialog, type AboutDialogProps } from "./AboutDialog";
export { diagnosticsReport, diagnosticsSummary, type DiagnosticsSummary } from "./report";
