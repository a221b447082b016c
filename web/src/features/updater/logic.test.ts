import { describe, expect, it } from "vitest";
import { initialUpdater, type UpdaterState } from "../../state/store";
import { updateFailureKind, updateFailureText } from "./errors";
import {
  updateOnOffer,
  DISMISS_MS,
  applyDownloadEvent,
  checkRefused,
  dismiss,
  formatBytes,
  isBusy,
  progressLine,
  releaseDateValue,
  shouldOpenDialog,
  type DownloadProgressEvent,
} from "./logic";

const state = (change: Partial<UpdaterState> = {}): UpdaterState => ({ ...initialUpdater(), ...change });

describe("byte counts", () => {
  it.each([
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024.0 KB"],
    [1024 * 1024, "1.00 MB"],
    [1_500_000, "1.43 MB"],
    [3_000_000, "2.86 MB"],
    [1024 ** 3, "1.00 GB"],
    [5.5 * 1024 ** 3, "5.50 GB"],
    [Number.NaN, "0 B"],
    [Number.POSITIVE_INFINITY, "0 B"],
  ])("%d bytes read %s", (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe("the progress line", () => {
  it.each([
    ["half of a known total", { downloadedBytes: 1_500_000, totalBytes: 3_000_000, downloadProgress: 0.5 },
      { downloaded: "1.43 MB", total: "2.86 MB", percent: 50 }],
    ["a total but no fraction yet", { downloadedBytes: 0, totalBytes: 2048, downloadProgress: null },
      { downloaded: "0 B", total: "2.0 KB", percent: null }],
    ["a third rounds to a whole percent", { downloadedBytes: 1, totalBytes: 3, downloadProgress: 1 / 3 },
      { downloaded: "1 B", total: "3 B", percent: 33 }],
    ["no total", { downloadedBytes: 4096, totalBytes: null, downloadProgress: null }, null],
    ["a zero total", { downloadedBytes: 0, totalBytes: 0, downloadProgress: null }, null],
    ["nothing downloaded yet", { downloadedBytes: null, totalBytes: 10, downloadProgress: null }, null],
  ] as const)("%s", (_name, counts, line) => expect(progressLine(counts)).toEqual(line));
});

describe("download events", () => {
  const run = (events: DownloadProgressEvent[], start = state({ status: "downloading", downloadedBytes: 0 })) => {
    const draft = structuredClone(start);
    for (const event of events) applyDownloadEvent(draft, event);
    return draft;
  };

  it.each([
    ["start with a length", [{ event: "Started", data: { contentLength: 3_000_000 } }],
      { totalBytes: 3_000_000, downloadedBytes: 0, downloadProgress: 0, status: "downloading" }],
    ["start without a length", [{ event: "Started", data: { contentLength: null } }],
      { totalBytes: null, downloadedBytes: 0, downloadProgress: null }],
    ["start with a zero length", [{ event: "Started", data: { contentLength: 0 } }],
      { totalBytes: 0, downloadedBytes: 0, downloadProgress: null }],
    ["pieces add up", [
      { event: "Started", data: { contentLength: 3_000_000 } },
      { event: "Progress", data: { chunkLength: 1_000_000 } },
      { event: "Progress", data: { chunkLength: 500_000 } },
    ], { downloadedBytes: 1_500_000, downloadProgress: 0.5 }],
    ["more than announced stays at one", [
      { event: "Started", data: { contentLength: 100 } },
      { event: "Progress", data: { chunkLength: 150 } },
    ], { downloadedBytes: 150, downloadProgress: 1 }],
    ["pieces without a total", [
      { event: "Started", data: { contentLength: null } },
      { event: "Progress", data: { chunkLength: 700 } },
    ], { downloadedBytes: 700, downloadProgress: null }],
    ["finished with a total", [
      { event: "Started", data: { contentLength: 3_000_000 } },
      { event: "Progress", data: { chunkLength: 2_999_000 } },
      { event: "Finished" },
    ], { status: "installing", downloadedBytes: 3_000_000, downloadProgress: 1 }],
    ["finished without a total", [
      { event: "Started", data: { contentLength: null } },
      { event: "Progress", data: { chunkLength: 42 } },
      { event: "Finished" },
    ], { status: "installing", downloadedBytes: 42, downloadProgress: null }],
  ] as [string, DownloadProgressEvent[], Partial<UpdaterState>][])("%s", (_name, events, expected) =>
    expect(run(events)).toMatchObject(expected),
  );
});

describe("states", () => {
  it.each([
    ["idle", false, false, false],
    ["checking", false, false, false],
    ["ready", false, false, false],
    ["error", false, false, false],
    ["downloading", false, true, true],
    ["installing", false, true, true],
    ["installing", true, true, false],
  ] as const)("%s (manual %s): check refused %s, busy %s", (status, manual, refused, busy) => {
    const s = state({ status, requiresManualInstall: manual });
    expect(checkRefused(s)).toBe(refused);
    expect(isBusy(s)).toBe(busy);
  });
});

describe("the dialog opening by itself", () => {
  const now = 1_800_000_000_000;
  it.each([
    ["never dismissed", {}, false, true],
    ["the preference says no", {}, true, false],
    ["already open", { dialogOpen: true }, false, false],
    ["dismissed until later", { dismissedUntil: now + 1 }, false, false],
    ["dismissed until now", { dismissedUntil: now }, false, true],
    ["dismissal over", { dismissedUntil: now - 1 }, false, true],
  ] as const)("%s", (_name, change, ignore, opens) => expect(shouldOpenDialog(state(change), ignore, now)).toBe(opens));

  it("Later closes the dialog for three days", () => {
    const draft = state({ dialogOpen: true });
    dismiss(draft, now);
    expect(draft).toMatchObject({ dialogOpen: false, dismissedUntil: now + 259_200_000 });
    expect(DISMISS_MS).toBe(259_200_000);
  });
});

describe("release dates", () => {
  it.each([
    ["2026-12-01T09:30:00Z", Date.UTC(2026, 11, 1, 9, 30)],
    ["not a date", null],
    ["", null],
    [null, null],
  ] as const)("%j", (text, time) => expect(releaseDateValue(text)?.getTime() ?? null).toBe(time));
});

describe("failed updates", () => {
  it.each([
    ["the update signature is not a minisign signature file", "unverified"],
    ["the update was signed with another key than the updater's public key", "unverified"],
    ["Refusing to install the update: the updater has no public key configured", "noKey"],
    ["Failed to replace /opt/lorvo/lorvo: Read-only file system (os error 30)", "notWritable"],
    ["Download request failed with status: 404", "download"],
    ["no update endpoint answered: request to https://u/ failed: Could not resolve host", "download"],
    ["the update manifest is not a JSON object", "manifest"],
    ["something new", "other"],
  ] as const)("words %j as the %s sentence", (raw, kind) => {
    expect(updateFailureKind(raw)).toBe(kind);
    expect(updateFailureText(raw)).not.toContain(raw);
  });

  it.each([
    [{ status: "ready", availableVersion: "9.0.0" }, true],
    [{ status: "error", availableVersion: "9.0.0" }, true],
    [{ status: "error", availableVersion: null }, false],
    [{ status: "idle", availableVersion: null }, false],
    [{ status: "downloading", availableVersion: "9.0.0" }, false],
  ] as const)("keeps the entry for %j: %s", (state, shown) => {
    expect(updateOnOffer(state as never)).toBe(shown);
  });
});
