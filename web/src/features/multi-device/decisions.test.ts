import { describe, expect, it } from "vitest";
import type { PairedRemoteDevice } from "../../data/paired-device-repo";
import { receiverStatusFromReply } from "../../data/remote-receiver-repo";
import {
  currentTarget,
  isStaleTarget,
  listDevices,
  portAction,
  readPortField,
  sendTarget,
  senderOnPlan,
  statusChips,
  trustedDeviceFromForm,
  type RemotePrefs,
  type TrustedDeviceForm,
} from "./decisions";
import { base64UrlEncode, encodeInvite, parseInvite } from "./invite";

const running = receiverStatusFromReply({
  enabled: true,
  deviceId: "dev-b",
  deviceName: "Büro-Rechner",
  devicePlatform: "linux",
  listenAddress: "192.168.1.5",
  port: 50000,
  pairingCode: "482913",
});

const inviteOf = (members: unknown) => "lorvo-pair:" + base64UrlEncode(JSON.stringify(members));
const validMembers = {
  version: 1,
  receiverDeviceId: "dev-b",
  receiverDeviceName: "B",
  receiverPlatform: "linux",
  receiverAddress: "127.0.0.1:4000",
  pairingCode: "123456",
};

describe("pairing invites", () => {
  it("decode back to the six members of the running receiver, without padding", () => {
    const invite = encodeInvite(running, "linux");
    expect(invite.startsWith("lorvo-pair:")).toBe(true);
    expect(invite).not.toMatch(/[=+/]/);
    const decoded = parseInvite(invite);
    expect(decoded).toEqual({
      version: 1,
      receiverDeviceId: "dev-b",
      receiverDeviceName: "Büro-Rechner",
      receiverPlatform: "linux",
      receiverAddress: "192.168.1.5:50000",
      pairingCode: "482913",
    });
    const body = invite.slice("lorvo-pair:".length).replace(/-/g, "+").replace(/_/g, "/");
    const bytes = Uint8Array.from(atob(body + "=".repeat((4 - (body.length % 4)) % 4)), (c) => c.charCodeAt(0));
    const json = new TextDecoder().decode(bytes);
    expect(Object.keys(JSON.parse(json))).toEqual(Object.keys(decoded));
  });

  it.each(["B", "Bx", "Bxy"])("for a receiver named %j carry no padding", (name) => {
    const invite = encodeInvite({ ...running, deviceName: name }, "linux");
    expect(invite).not.toContain("=");
    expect(parseInvite(invite).receiverDeviceName).toBe(name);
  });

  it("take the operating system's platform when the status has none", () => {
    expect(parseInvite(encodeInvite({ ...running, devicePlatform: null }, "linux")).receiverPlatform).toBe("linux");
  });

  it.each([
    ["stopped", { ...running, enabled: false }],
    ["no address", { ...running, listenAddress: null }],
    ["no port", { ...running, port: null }],
    ["no status", null],
  ])("are refused from a receiver with %s", (_, status) => {
    expect(() => encodeInvite(status, "linux")).toThrow(
      "Enable the multi-device receiver first so Lorvo can generate an invite.",
    );
  });

  it("ignore the spaces around a pasted invite", () => {
    expect(parseInvite(`  \n${inviteOf(validMembers)}\t `).receiverAddress).toBe("127.0.0.1:4000");
  });

  it.each([
    ["another prefix", "razuva-pair:" + base64UrlEncode(JSON.stringify(validMembers)), "Pair code is not a valid Lorvo remote invite."],
    ["plain text", "hello", "Pair code is not a valid Lorvo remote invite."],
    ["version 2", inviteOf({ ...validMembers, version: 2 }), "Pair code is missing required receiver information."],
    ["version as text", inviteOf({ ...validMembers, version: "1" }), "Pair code is missing required receiver information."],
    ["an empty code", inviteOf({ ...validMembers, pairingCode: "" }), "Pair code is missing required receiver information."],
    ["no address", inviteOf({ ...validMembers, receiverAddress: undefined }), "Pair code is missing required receiver information."],
    ["a number for a name", inviteOf({ ...validMembers, receiverDeviceName: 7 }), "Pair code is missing required receiver information."],
    ["a JSON array", inviteOf([1]), "Pair code is missing required receiver information."],
    ["JSON null", inviteOf(null), "Pair code is missing required receiver information."],
  ])("with %s are refused", (_, invite, message) => {
    expect(() => parseInvite(invite)).toThrow(message);
  });

  it.each([
    ["not Base64", "lorvo-pair:!!!"],
    ["not JSON", "lorvo-pair:" + base64UrlEncode("{version: 1")],
    ["not UTF-8", "lorvo-pair:" + btoa("\xff\xfe{}").replace(/=+$/, "")],
  ])("that are %s fail with the decoder's own error", (_, invite) => {
    expect(() => parseInvite(invite)).toThrow();
    expect(() => parseInvite(invite)).not.toThrow(/Pair code/);
  });
});

describe("the receiver port field", () => {
  it.each([
    ["", { ok: true, port: null }],
    ["   ", { ok: true, port: null }],
    [" 43123 ", { ok: true, port: 43123 }],
    ["65535", { ok: true, port: 65535 }],
    ["0", { ok: false, error: "Receiver port must be a positive integer." }],
    ["-5", { ok: false, error: "Receiver port must be a positive integer." }],
    ["12.5", { ok: false, error: "Receiver port must be a positive integer." }],
    ["80a", { ok: false, error: "Receiver port must be a positive integer." }],
    ["1e3", { ok: false, error: "Receiver port must be a positive integer." }],
    ["65536", { ok: false, error: "Receiver port must be between 1 and 65535." }],
  ])("reads %j", (field, expected) => {
    expect(readPortField(field)).toEqual(expected);
  });

  it.each([
    ["4000", 4000, true, { kind: "unchanged" }],
    ["", null, false, { kind: "unchanged" }],
    ["", 4000, false, { kind: "save", port: null }],
    ["4001", 4000, false, { kind: "save", port: 4001 }],
    ["4001", null, true, { kind: "restart", port: 4001 }],
    ["0", 4000, true, { kind: "invalid", error: "Receiver port must be a positive integer." }],
  ])("%j with %j saved (running %s) asks for %j", (field, saved, isRunning, expected) => {
    expect(portAction(field, saved, isRunning)).toEqual(expected);
  });
});

const device = (id: string, role: string, pairedAt: string, change: Partial<PairedRemoteDevice> = {}): PairedRemoteDevice => ({
  id,
  name: `Name ${id}`,
  platform: "linux",
  role,
  sharedSecret: "s",
  pairedAt,
  lastSeenAt: null,
  lastKnownAddress: role === "receiver" ? "10.0.0.2:4000" : null,
  trusted: true,
  ...change,
});
const byId = (...devices: PairedRemoteDevice[]) => Object.fromEntries(devices.map((d) => [d.id, d]));
const prefs = (change: Partial<RemotePrefs> = {}): RemotePrefs => ({
  remoteOutputEnabled: false,
  remoteTargetDeviceId: null,
  remoteReceiverPort: null,
  ...change,
});

const olderReceiver = device("r-old", "receiver", "2026-01-01T00:00:00Z");
const newerReceiver = device("r-new", "receiver", "2026-03-01T00:00:00Z");
const newestSender = device("s-1", "sender", "2026-05-01T00:00:00Z");
const paired = byId(olderReceiver, newerReceiver, newestSender);

describe("paired devices and the target", () => {
  it("are listed newest pairing first", () => {
    expect(listDevices(paired).map((d) => d.id)).toEqual(["s-1", "r-new", "r-old"]);
  });

  it.each([
    [null, [], false],
    ["r-old", ["r-old", "r-new"], false],
    ["gone", ["r-old"], true],
    ["gone", [], true],
  ])("a saved target %j with %j paired is stale: %s", (target, ids, stale) => {
    expect(isStaleTarget(target, ids)).toBe(stale);
  });

  it.each([
    ["keeps a target that exists", prefs({ remoteTargetDeviceId: "r-old" }), { kind: "enable" }],
    ["picks the newest receiver without a target", prefs(), { kind: "choose", deviceId: "r-new" }],
    ["picks one when the saved target is gone", prefs({ remoteTargetDeviceId: "gone" }), { kind: "choose", deviceId: "r-new" }],
  ])("switching sender mode on %s", (_, p, plan) => {
    expect(senderOnPlan(p, paired)).toEqual(plan);
  });

  it("switching sender mode on with only senders paired is refused", () => {
    expect(senderOnPlan(prefs(), byId(newestSender))).toEqual({ kind: "no-receiver" });
  });

  it.each([
    ["output on, target paired, receiver running", prefs({ remoteOutputEnabled: true, remoteTargetDeviceId: "r-old" }), true, [{ kind: "sender", name: "Name r-old" }, { kind: "receiver" }]],
    ["output off", prefs({ remoteTargetDeviceId: "r-old" }), false, []],
    ["output on, target gone", prefs({ remoteOutputEnabled: true, remoteTargetDeviceId: "gone" }), false, []],
    ["only the receiver", prefs(), true, [{ kind: "receiver" }]],
  ])("header chips with %s", (_, p, receiverOn, chips) => {
    expect(statusChips(p, paired, { ...running, enabled: receiverOn })).toEqual(chips);
  });

  it.each([
    ["a local row with a receiver target", null, "r-old", "r-old"],
    ["a sent row", "sent", "r-old", "r-old"],
    ["a received row", "received", "r-old", null],
    ["a sender as target", null, "s-1", null],
    ["no target", null, null, null],
  ])("Send to for %s", (_, remoteStatus, target, shown) => {
    expect(sendTarget({ remoteStatus }, prefs({ remoteTargetDeviceId: target }), paired)?.id ?? null).toBe(shown);
    expect(currentTarget(prefs({ remoteTargetDeviceId: target }), paired)?.id ?? null).toBe(target);
  });
});

describe("the trusted device editor", () => {
  const now = new Date("2026-06-01T12:00:00.000Z");
  const form = (change: Partial<TrustedDeviceForm> = {}): TrustedDeviceForm => ({
    name: " Laptop ",
    deviceId: " dev-9 ",
    role: "receiver",
    platform: "macos",
    address: " 192.168.1.25:43123 ",
    sharedSecret: " secret ",
    ...change,
  });

  it("saves a trimmed, trusted receiver paired now", () => {
    expect(trustedDeviceFromForm(form(), {}, now)).toEqual({
      ok: true,
      device: {
        id: "dev-9",
        name: "Laptop",
        platform: "macos",
        role: "receiver",
        sharedSecret: "secret",
        pairedAt: "2026-06-01T12:00:00.000Z",
        lastSeenAt: null,
        lastKnownAddress: "192.168.1.25:43123",
        trusted: true,
      },
    });
  });

  it("keeps the pairing time of the record it replaces and drops a sender's address", () => {
    const result = trustedDeviceFromForm(form({ role: "sender", address: "10.0.0.1:1" }), byId(device("dev-9", "sender", "2025-01-01T00:00:00Z")), now);
    expect(result).toMatchObject({ ok: true, device: { pairedAt: "2025-01-01T00:00:00Z", lastKnownAddress: null, role: "sender" } });
  });

  it.each([
    ["a receiver without address", form({ address: "  " }), "Name, device ID, receiver address, and shared secret are required."],
    ["a receiver without name", form({ name: " " }), "Name, device ID, receiver address, and shared secret are required."],
    ["a sender without secret", form({ role: "sender", sharedSecret: "" }), "Name, device ID, and shared secret are required."],
    ["a sender without device ID", form({ role: "sender", deviceId: "" }), "Name, device ID, and shared secret are required."],
  ])("refuses %s", (_, input, error) => {
    expect(trustedDeviceFromForm(input, {}, now)).toEqual({ ok: false, error });
  });

  it("accepts a sender without address", () => {
    expect(trustedDeviceFromForm(form({ role: "sender", address: "" }), {}, now).ok).toBe(true);
  });
});
