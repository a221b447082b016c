import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachConsole, emit, emitTo, fetch, invoke, invokeWithBytes, listen, logger, setTransport } from ".";
import { callerLocation, DEVELOPER_TOOLS_COMMAND, formatLogMessage, holdLogRecords, MAX_HELD_RECORDS, MAX_LOG_HOLD_MS } from "./log";
import { FakeTransport } from "../test/fake-transport";

let fake: FakeTransport;
beforeEach(() => {
  fake = new FakeTransport();
  for (const cmd of ["plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"])
    fake.replies.set(cmd, () => null);
  fake.replies.set("plugin:log|log", () => null);
  setTransport(fake);
});
afterEach(() => setTransport(null));

describe("invoke", () => {
  it("passes the name and arguments and resolves with the reply", async () => {
    fake.replies.set("get_hotkey_strategy", () => "listener");
    await expect(invoke("get_hotkey_strategy")).resolves.toBe("listener");
    expect(fake.calls[0]).toMatchObject({ command: "get_hotkey_strategy", args: {} });
  });

  it("rejects with the command's error text", async () => {
    await expect(invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("sends bytes as the raw body with the other arguments as JSON in front", async () => {
    fake.replies.set("groq_stt_with_timing", () => "ok");
    await invokeWithBytes("groq_stt_with_timing", { model: "m", prompt: "Grüße" }, new Uint8Array([9, 8, 7]));
    const sent = fake.calls.at(-1)!;
    const length = Number((sent.options as { headers: Record<string, string> }).headers["x-args-length"]);
    const body = sent.args as Uint8Array;
    expect(JSON.parse(new TextDecoder().decode(body.subarray(0, length)))).toEqual({ model: "m", prompt: "Grüße" });
    expect(Array.from(body.subarray(length))).toEqual([9, 8, 7]);
  });
});

describe("events", () => {
  it("listen records the subscription natively and unlisten removes both ends", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>("overlay_phase", ({ payload }) => seen.push(payload.n));
    const listenCall = fake.calls.find((c) => c.command === "plugin:event|listen")!;
    expect(listenCall.args).toEqual({ event: "overlay_phase", handler: 1 });
    fake.deliver("overlay_phase", { n: 7 });
    unlisten();
    fake.deliver("overlay_phase", { n: 8 });
    expect(seen).toEqual([7]);
    expect(fake.calls.at(-1)).toMatchObject({ command: "plugin:event|unlisten", args: { event: "overlay_phase", eventId: 1 } });
  });

  it("a refused subscription leaves no local handler", async () => {
    fake.replies.set("plugin:event|listen", () => {
      throw "invalid event name `a b`";
    });
    await expect(listen("a b", () => undefined)).rejects.toBe("invalid event name `a b`");
    expect(fake.listenerCount("a b")).toBe(0);
  });

  it.each([
    ["emit", () => emit("toast-action", { action: "surface_window" }), "plugin:event|emit", { event: "toast-action", payload: { action: "surface_window" } }],
    ["emitTo", () => emitTo("toast-overlay", "dismiss-toast"), "plugin:event|emit_to", { target: "toast-overlay", event: "dismiss-toast", payload: null }],
  ])("%s sends the event plugin's command", async (_name, send, command, args) => {
    await send();
    expect(fake.calls.at(-1)).toEqual({ command, args, options: undefined });
  });
});

describe("logger", () => {
  it.each([
    [["a", 1, { b: true }], 'a 1 {"b":true}'],
    [["plain"], "plain"],
    [[undefined], "undefined"],
  ])("joins values %j", (values, text) => {
    expect(formatLogMessage(values as unknown[])).toBe(text);
  });

  it.each([
    ["Error\n    at outer (http://x/a.js:1:2)\n    at inner (http://x/b.js:3:4)", 1, "inner@http://x/b.js:3:4"],
    ["Error\n    at http://x/a.js:5:6", 0, "<anonymous>@http://x/a.js:5:6"],
    ["send@lorvo://localhost/assets/i.js:10:20\nApp@lorvo://localhost/assets/i.js:30:40", 1, "App@lorvo://localhost/assets/i.js:30:40"],
    ["@lorvo://localhost/assets/i.js:10:20", 0, "<anonymous>@lorvo://localhost/assets/i.js:10:20"],
  ])("finds the caller in %j", (stack, depth, location) => {
    expect(callerLocation(stack, depth)).toBe(location);
  });

  it("sends info records at level 3", async () => {
    logger.info("ready", 2);
    await Promise.resolve();
    expect(fake.calls.at(-1)).toMatchObject({ command: "plugin:log|log", args: { level: 3, message: "ready 2" } });
  });
});

describe("the application's log lines in the console", () => {
  it.each([
    ["opened", () => true, 1],
    ["not opened", () => false, 0],
    ["unknown to the native side", () => {
      throw "Command developer_tools_opened not found";
    }, 0],
  ])("with the developer tools %s the page listens %i time(s)", async (_case, answer, listens) => {
    fake.replies.set(DEVELOPER_TOOLS_COMMAND, answer);
    const info = vi.spyOn(console, "info").mockImplementation(() => undefined);
    try {
      const stop = await attachConsole();
      expect(fake.callsTo("plugin:event|listen").filter((a) => a.event === "log://log")).toHaveLength(listens);
      fake.deliver("log://log", { message: "\u001b[32mnative line\u001b[0m", level: 3 });
      expect(info.mock.calls).toEqual(listens ? [["native line"]] : []);
      stop();
    } finally {
      info.mockRestore();
    }
  });
});

describe("log records while calls are in flight", () => {
  // A command whose reply the test gives when it wants.
  function heldCommand(name: string): (value: unknown) => void {
    let answer: (value: unknown) => void = () => undefined;
    fake.replies.set(name, () => new Promise((resolve) => (answer = resolve)));
    return (value) => answer(value);
  }
  const sent = () => fake.calls.map((c) => (c.command === "plugin:log|log" ? `log ${(c.args as { message: string }).message}` : c.command));
  const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("holds records made while a call waits and sends them in order after the call its reply leads to", async () => {
    const answerStop = heldCommand("stop_recording");
    fake.replies.set("paste", () => null);
    const road = invoke("stop_recording").then(() => {
      logger.info("stopped");
      logger.info("pasting");
      return invoke("paste");
    });
    logger.info("stopping");
    answerStop(null);
    await road;
    expect(sent()).toEqual(["stop_recording", "paste"]);
    await nextTask();
    expect(sent()).toEqual(["stop_recording", "paste", "log stopping", "log stopped", "log pasting"]);
  });

  it("a hold keeps them past the quiet moments of calls that follow each other across tasks", async () => {
    for (const name of ["stop_recording", "upload", "paste"]) fake.replies.set(name, () => null);
    const release = holdLogRecords();
    logger.info("released");
    await invoke("stop_recording");
    logger.info("stopped");
    await nextTask();
    await invoke("upload");
    await nextTask();
    await invoke("paste");
    expect(sent()).toEqual(["stop_recording", "upload", "paste"]);
    release();
    release();
    expect(sent()).toEqual(["stop_recording", "upload", "paste", "log released", "log stopped"]);
    logger.info("after");
    expect(sent().at(-1)).toBe("log after");
  });

  it("two holds keep them until both let go", () => {
    const first = holdLogRecords();
    const second = holdLogRecords();
    logger.info("held");
    first();
    expect(sent()).toEqual([]);
    second();
    expect(sent()).toEqual(["log held"]);
  });

  it("sends a record at once when no call is in flight", () => {
    logger.info("idle");
    expect(sent()).toEqual(["log idle"]);
  });

  it("a failed call frees the held records as an answered one does", async () => {
    fake.replies.set("stop_recording", () => Promise.reject("Not recording"));
    const stop = invoke("stop_recording");
    logger.error("while stopping");
    await expect(stop).rejects.toBe("Not recording");
    await nextTask();
    expect(sent()).toEqual(["stop_recording", "log while stopping"]);
  });

  it.each([
    ["the hold ends", () => vi.advanceTimersByTime(MAX_LOG_HOLD_MS)],
    ["the page leaves", () => window.dispatchEvent(new Event("pagehide"))],
  ])("sends them without the answer of a call that never answers when %s", async (_case, end) => {
    vi.useFakeTimers();
    try {
      heldCommand("wait_forever");
      void invoke("wait_forever");
      logger.info("one");
      logger.warning("two");
      expect(sent()).toEqual(["wait_forever"]);
      end();
      expect(sent()).toEqual(["wait_forever", "log one", "log two"]);
    } finally {
      vi.useRealTimers();
    }
  });

  it("sends them once so many are held, in order", () => {
    heldCommand("wait_forever");
    void invoke("wait_forever");
    for (let n = 0; n < MAX_HELD_RECORDS; n++) logger.info(`line ${n}`);
    const lines = sent().filter((c) => c.startsWith("log "));
    expect(lines).toEqual(Array.from({ length: MAX_HELD_RECORDS }, (_, n) => `log line ${n}`));
  });
});

describe("native fetch", () => {
  // The JSON arguments and the raw bytes of a call, however it was sent.
  function sentArgs(command: string): { args: unknown; bytes: number[] | null } {
    const call = fake.calls.find((c) => c.command === command)!;
    if (!(call.args instanceof Uint8Array)) return { args: call.args, bytes: null };
    const length = Number((call.options as { headers: Record<string, string> }).headers["x-args-length"]);
    return { args: JSON.parse(new TextDecoder().decode(call.args.subarray(0, length))), bytes: Array.from(call.args.subarray(length)) };
  }

  it.each([
    ["binary audio", new Uint8Array([0, 255, 128, 1]), [0, 255, 128, 1]],
    ["an empty body", new Uint8Array(0), []],
    ["text as UTF-8", "ü", [0xc3, 0xbc]],
    ["no body", null, null],
  ] as const)("sends %s as raw bytes behind the arguments, never as Base64", async (_name, body, bytes) => {
    fake.replies.set("plugin:http|fetch", () => 4);
    fake.replies.set("plugin:http|fetch_send", () => ({ status: 204, statusText: "No Content", url: "http://127.0.0.1:8080/up", headers: [], rid: 4 }));
    await fetch("http://127.0.0.1:8080/up", { method: "POST", body });
    const sent = sentArgs("plugin:http|fetch");
    expect(sent.bytes).toEqual(bytes);
    expect(sent.args).not.toHaveProperty("body");
  });

  it("assembles the body in index order even when the end arrives first", async () => {
    let readBody: (count: number) => void = () => undefined;
    fake.replies.set("plugin:http|fetch", () => 9);
    fake.replies.set("plugin:http|fetch_send", () => ({ status: 200, statusText: "OK", url: "http://127.0.0.1:8080/x", headers: [["content-type", "text/plain"]], rid: 9 }));
    fake.replies.set("plugin:http|fetch_read_body", () => new Promise<number>((resolve) => (readBody = resolve)));
    const response = await fetch("http://127.0.0.1:8080/x", { method: "POST", body: "hi", headers: { a: "b" } });
    expect(sentArgs("plugin:http|fetch")).toEqual({
      args: { method: "POST", url: "http://127.0.0.1:8080/x", headers: [["a", "b"]], connectTimeout: null, maxRedirections: null },
      bytes: [..."hi"].map((c) => c.charCodeAt(0)),
    });
    const text = response.text();
    await new Promise((r) => setTimeout(r, 0));
    readBody(2);
    await new Promise((r) => setTimeout(r, 0));
    fake.deliver("plugin:http/body/9", { index: 1, chunk: btoa("world") });
    fake.deliver("plugin:http/body/9", { index: 0, chunk: btoa("hello ") });
    await expect(text).resolves.toBe("hello world");
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("text/plain");
  });

  it("an aborted request cancels natively", async () => {
    fake.replies.set("plugin:http|fetch", () => 3);
    fake.replies.set("plugin:http|fetch_cancel", () => null);
    const controller = new AbortController();
    controller.abort();
    await expect(fetch("https://example.test/", { signal: controller.signal })).rejects.toThrow("aborted");
    expect(fake.calls.at(-1)).toMatchObject({ command: "plugin:http|fetch_cancel", args: { rid: 3 } });
  });
});
