// The update flow: the dialog (mounted by the application root), the flow
// the navigation, the tray and the About dialog use, and its start with the
// main window.
export { UpdateDialog } from "./UpdateDialog";
export { UpdateFlow, startUpdater, updateFlowFor, type UpdateFlowDeps, type UpdateHandle } from "./flow";
export { formatBytes } from "./logic";
