// The command calls of a bridge that have not answered yet. What may wait
// for a quiet moment (the page's log records) asks to be told when none is
// left, so it never sits between a reply and the call the page makes next
// on it. Counted per transport: a test's fresh bridge starts with none.
import type { Transport } from "./transport";

interface Calls {
  inFlight: number;
  waiting: (() => void)[];
}

const byTransport = new WeakMap<Transport, Calls>();

function callsOf(to: Transport): Calls {
  let calls = byTransport.get(to);
  if (!calls) {
    calls = { inFlight: 0, waiting: [] };
    byTransport.set(to, calls);
  }
  return calls;
}

// Counts `call`, made on `to`, until it settles either way.
export function track<T>(to: Transport, call: Promise<T>): Promise<T> {
  const calls = callsOf(to);
  calls.inFlight += 1;
  const settle = () => {
    calls.inFlight -= 1;
    if (calls.inFlight === 0 && calls.waiting.length > 0) setTimeout(() => wakeWhenQuiet(calls), 0);
  };
  call.then(settle, settle);
  return call;
}

export function callsInFlight(to: Transport): number {
  return callsOf(to).inFlight;
}

// Runs `task` once no call of `to` is in flight at the start of a task of
// its own: the continuation of the last reply has then made its calls.
export function whenQuiet(to: Transport, task: () => void): void {
  const calls = callsOf(to);
  calls.waiting.push(task);
  if (calls.inFlight === 0) setTimeout(() => wakeWhenQuiet(calls), 0);
}

function wakeWhenQuiet(calls: Calls): void {
  if (calls.inFlight > 0) return;
  const tasks = calls.waiting;
  calls.waiting = [];
  for (const task of tasks) task();
}
