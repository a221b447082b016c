// The logging bridge: page records go to the application log through the log
// plugin; the application's own log lines ("log://log") are echoed to the
// page's console while its developer tools are open to read them.
//
// A record costs a command call. One made while the page waits on other
// calls is held and sent, in order with the others held, once no call is in
// flight, so it never queues ahead of the call the page makes next. Work
// whose calls follow each other across several tasks (a dictation between
// its stop and its paste, where each quiet moment would let the records in
// ahead of the next call) holds them all until it lets go. Either way they
// go at the latest MAX_LOG_HOLD_MS after the first held record, when the
// page leaves, or once MAX_HELD_RECORDS wait, so a crash soon after still
// finds them written.
import { callsInFlight, whenQuiet } from "./calls-in-flight";
import { transport, type Transport } from "./transport";
import { listen, type UnlistenFn } from "./event";

export const LOG_COMMAND = "plugin:log|log";
export const DEVELOPER_TOOLS_COMMAND = "developer_tools_opened";
export const MAX_LOG_HOLD_MS = 250;
export const MAX_HELD_RECORDS = 100;

export enum LogLevel {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
}

export function formatLogMessage(values: unknown[]): string {
  return values
    .map((value) => {
      if (typeof value === "string") return value;
      if (value instanceof Error) return value.stack ?? value.message;
      try {
        const text = JSON.stringify(value);
        return text === undefined ? String(value) : text;
      } catch {
        return String(value);
      }
    })
    .join(" ");
}

// "{function}@{file}:{line}:{column}" of the caller's stack frame.
export function callerLocation(stack: string | undefined, depth: number): string | undefined {
  if (!stack) return undefined;
  const frames = stack
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line.length > 0 && !line.startsWith("Error"));
  const frame = frames[depth];
  if (!frame) return undefined;
  const v8 = /^at (?:(.+?) \()?(.+):(\d+):(\d+)\)?$/.exec(frame);
  if (v8) return `${v8[1] ?? "<anonymous>"}@${v8[2]}:${v8[3]}:${v8[4]}`;
  const webkit = /^(.*)@(.+):(\d+):(\d+)$/.exec(frame);
  if (webkit) return `${webkit[1] || "<anonymous>"}@${webkit[2]}:${webkit[3]}:${webkit[4]}`;
  return undefined;
}

interface LogRecord {
  level: LogLevel;
  message: string;
  location: string | null;
}

// A held record goes to the bridge it was made under.
let held: { record: LogRecord; to: Transport }[] = [];
let deadline: ReturnType<typeof setTimeout> | undefined;
// The holds taken and not let go yet.
let holds = 0;

function write(record: LogRecord, to: Transport): void {
  // Not counted among the calls in flight: a record never holds up another.
  void to.invoke(LOG_COMMAND, { ...record }).catch(() => undefined);
}

// Sends every held record, oldest first.
export function flushLogRecords(): void {
  clearTimeout(deadline);
  deadline = undefined;
  const records = held;
  held = [];
  for (const { record, to } of records) write(record, to);
}

// Holds every record made from now on until the returned function is
// called (again and again is the same as once); held ones then go at once.
export function holdLogRecords(): () => void {
  holds += 1;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    holds -= 1;
    if (holds === 0 && held.length > 0) flushLogRecords();
  };
}

function send(level: LogLevel, values: unknown[]): void {
  const location = callerLocation(new Error().stack, 2);
  const record = { level, message: formatLogMessage(values), location: location ?? null };
  const to = transport();
  if (held.length === 0 && holds === 0 && callsInFlight(to) === 0) {
    write(record, to);
    return;
  }
  held.push({ record, to });
  if (held.length >= MAX_HELD_RECORDS) {
    flushLogRecords();
    return;
  }
  if (held.length > 1) return;
  deadline = setTimeout(flushLogRecords, MAX_LOG_HOLD_MS);
  whenQuiet(to, () => {
    if (held.length > 0 && holds === 0) flushLogRecords();
  });
}

if (typeof window !== "undefined") window.addEventListener("pagehide", flushLogRecords);

export const logger = {
  info: (...values: unknown[]) => send(LogLevel.Info, values),
  warning: (...values: unknown[]) => send(LogLevel.Warn, values),
  error: (...values: unknown[]) => send(LogLevel.Error, values),
  verbose: (...values: unknown[]) => send(LogLevel.Debug, values),
  async stopwatch<T>(label: string, task: () => Promise<T> | T): Promise<T> {
    const start = performance.now();
    try {
      const result = await task();
      send(LogLevel.Info, [`${label} completed in ${Math.round(performance.now() - start)}ms`]);
      return result;
    } catch (error) {
      send(LogLevel.Error, [`${label} failed in ${Math.round(performance.now() - start)}ms`, error]);
      throw error;
    }
  },
};

// eslint-disable-next-line no-control-regex
const kColourEscapes = /\u001b\[[0-9;]*m/g;

// Echoes every application log line to the console at its level, when the
// window's developer tools were opened. Without them nothing reads the
// console, and each line would be an event for the page to take, a
// dictation's own lines among them, between its stop and its paste.
export async function attachConsole(): Promise<UnlistenFn> {
  const opened = await transport()
    .invoke(DEVELOPER_TOOLS_COMMAND, {})
    .then((answer) => answer === true)
    .catch(() => false);
  return opened ? echoToConsole() : () => undefined;
}

function echoToConsole(): Promise<UnlistenFn> {
  return listen<{ message: string; level: number }>("log://log", ({ payload }) => {
    const message = payload.message.replace(kColourEscapes, "");
    switch (payload.level) {
      case LogLevel.Trace:
        console.trace(message);
        break;
      case LogLevel.Debug:
        console.debug(message);
        break;
      case LogLevel.Info:
        console.info(message);
        break;
      case LogLevel.Warn:
        console.warn(message);
        break;
      case LogLevel.Error:
        console.error(message);
        break;
      default:
        throw new Error(`unknown log level ${payload.level}`);
    }
  });
}
