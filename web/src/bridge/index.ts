// The framework's script interface, as the rest of the interface imports it.
export { invoke, invokeBytes, invokeWithBytes, whenCallsQuiet, windowLabel } from "./core";
export { listen, once, emit, emitTo, type UnlistenFn } from "./event";
export { logger, attachConsole, holdLogRecords, LogLevel } from "./log";
export { fetch } from "./http";
export { app, autostart, processControl, opener, os, path, BaseDirectory, spawnHelper } from "./plugins";
export { setTransport, type Transport, type EventMessage } from "./transport";
export { check as checkForUpdates, Update, type UpdateInfo, type DownloadEvent } from "./updater";
