import { act } from "react";
import type { Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultPreferences, type UserPreferences } from "../../data/preferences-repo";
import type { PairedRemoteDevice } from "../../data/paired-device-repo";
import { receiverStatusFromReply } from "../../data/remote-receiver-repo";
import { newTranscription } from "../../data/transcription-repo";
import { LOCAL_USER_ID } from "../../data/user";
import { createAppStore, type AppStore } from "../../state/store";
import type { FakeTransport } from "../../test/fake-transport";
import { renderWithStore, typeInto, withFakeTransport } from "../../test/harness";
import { HistoryItem } from "../pages/history/HistoryItem";
import { MultiDeviceDialog } from "./MultiDeviceDialog";
import { MultiDeviceStatusChips } from "./StatusChips";
import { parseInvite } from "./invite";

let native: FakeTransport;
let store: AppStore;
let clipboard: string[];
let roots: Root[] = [];
withFakeTransport((fresh) => (native = fresh));

const receiverB: PairedRemoteDevice = {
  id: "dev-b",
  name: "Desk B",
  platform: "linux",
  role: "receiver",
  sharedSecret: "s3cret",
  pairedAt: "2026-02-01T10:00:00Z",
  lastSeenAt: null,
  lastKnownAddress: "127.0.0.1:41000",
  trusted: true,
};
const stopped = { enabled: false, deviceId: "dev-me", deviceName: "Me", devicePlatform: null, pairingCode: "111222" };
const runningOn = (port: number) => ({ ...stopped, enabled: true, listenAddress: "192.168.1.5", port });

function setup(prefs: Partial<UserPreferences> = {}, devices: PairedRemoteDevice[] = [], status: object = stopped) {
  store = createAppStore({ persists: false });
  store.setState((d) => {
    d.userPrefs = { ...defaultPreferences(), userId: LOCAL_USER_ID, ...prefs };
    d.pairedRemoteDeviceById = Object.fromEntries(devices.map((device) => [device.id, device]));
    d.settings.multiDeviceDialogOpen = true;
  });
  // The receiver answers its status from what it was last told, as the
  // native one does, so the dialog's poll reads what a start or stop left.
  let receiver = status;
  native.replies.set("remote_receiver_status", () => receiver);
  native.replies.set("remote_receiver_start", ({ args }) => (receiver = runningOn(args.port)));
  native.replies.set("remote_receiver_stop", () => {
    receiver = stopped;
    return null;
  });
  native.replies.set("paired_remote_device_list", () => devices);
  native.replies.set("user_preferences_set", ({ preferences }) => preferences);
  native.replies.set("plugin:os|platform", () => "linux");
}

beforeEach(() => {
  clipboard = [];
  Object.defineProperty(navigator, "clipboard", {
    configurable: true,
    value: { writeText: async (value: string) => void clipboard.push(value) },
  });
});
afterEach(() => {
  vi.useRealTimers();
  act(() => roots.forEach((root) => root.unmount()));
  roots = [];
  document.body.innerHTML = "";
});

const settle = async () => {
  for (let i = 0; i < 5; i++) await act(async () => await Promise.resolve());
};
const el = <T extends Element = HTMLElement>(selector: string) => {
  const found = document.querySelector<T & Element>(selector);
  if (!found) throw new Error(`nothing matches ${selector}`);
  return found as unknown as T;
};
const click = async (selector: string) => {
  await act(async () => el<HTMLElement>(selector).click());
  await settle();
};
// A closed dialog leaves the document once its exit transition is over.
const gone = async (selector: string) => {
  for (let i = 0; i < 20 && document.querySelector(selector); i++) {
    await act(async () => await new Promise((resolve) => setTimeout(resolve, 50)));
  }
  return document.querySelector(selector) === null;
};
const snackbar = () => store.getState().snackbarMessage;
const savedPrefs = () => native.callsTo("user_preferences_set").map((a) => a.preferences);
const render = async (view = <MultiDeviceDialog />) => {
  roots.push((await renderWithStore(view, store)).root);
  await settle();
};

describe("the multi-device dialog as receiver", () => {
  it("starts the receiver on the saved port and copies an invite a sender can read", async () => {
    setup({ remoteReceiverPort: 41000 });
    await render();
    expect(el("[data-line=receiver-state]").textContent).toBe(
      "Enable receiver mode so paired senders can deliver final transcript text locally.",
    );
    expect(el<HTMLButtonElement>("[data-action=copy-invite]").disabled).toBe(true);

    await click("[data-switch=receiver] input");
    expect(native.callsTo("remote_receiver_start")).toEqual([{ args: { port: 41000 } }]);
    expect(el("[data-line=receiver-state]").textContent).toBe("Listening on 192.168.1.5:41000. Invite code is ready.");
    expect(el("[data-line=connect-address]").textContent).toBe("Connect address: 192.168.1.5:41000");
    expect(el<HTMLInputElement>("[data-field=receiver-port]").value).toBe("41000");

    await click("[data-action=copy-invite]");
    expect(snackbar()).toBe("Multi-device pairing invite copied.");
    expect(parseInvite(clipboard[0])).toEqual({
      version: 1,
      receiverDeviceId: "dev-me",
      receiverDeviceName: "Me",
      receiverPlatform: "linux",
      receiverAddress: "192.168.1.5:41000",
      pairingCode: "111222",
    });
  });

  it("shows a failed start as an error and stays off", async () => {
    setup();
    native.replies.set("remote_receiver_start", () => {
      throw "Failed to bind receiver listener: address in use";
    });
    await render();
    await click("[data-switch=receiver] input");
    expect(snackbar()).toBe("Failed to bind receiver listener: address in use");
    expect(store.getState().snackbarMode).toBe("error");
    expect(el<HTMLInputElement>("[data-switch=receiver] input").checked).toBe(false);
  });

  it("restarts a running receiver on a new port, refuses a bad one and says when nothing changed", async () => {
    setup({ remoteReceiverPort: 41000 }, [], runningOn(41000));
    await render();
    const field = el<HTMLInputElement>("[data-field=receiver-port]");
    const apply = el<HTMLButtonElement>("[data-action=apply-port]");
    expect(apply.disabled).toBe(true);

    await act(async () => typeInto(field, "12.5"));
    await click("[data-action=apply-port]");
    expect(snackbar()).toBe("Receiver port must be a positive integer.");
    expect(savedPrefs()).toHaveLength(0);

    await act(async () => typeInto(field, " 41001 "));
    await click("[data-action=apply-port]");
    expect(savedPrefs()[0].remoteReceiverPort).toBe(41001);
    expect(native.calls.map((c) => c.command).filter((c) => c.startsWith("remote_receiver_s") && c !== "remote_receiver_status")).toEqual([
      "remote_receiver_stop",
      "remote_receiver_start",
    ]);
    expect(native.callsTo("remote_receiver_start")).toEqual([{ args: { port: 41001 } }]);
    expect(snackbar()).toBe("Receiver port updated and receiver restarted.");
    expect(el<HTMLInputElement>("[data-field=receiver-port]").value).toBe("41001");

    await act(async () => typeInto(el<HTMLInputElement>("[data-field=receiver-port]"), "041001"));
    await click("[data-action=apply-port]");
    expect(snackbar()).toBe("Receiver port is already up to date.");
  });

  it("reads the status every two seconds while open and stops when closed", async () => {
    vi.useFakeTimers();
    setup();
    await render();
    const reads = () => native.callsTo("remote_receiver_status").length;
    expect(reads()).toBe(1);
    await act(async () => void (await vi.advanceTimersByTimeAsync(4000)));
    expect(reads()).toBe(3);
    native.replies.set("remote_receiver_status", () => {
      throw "gone";
    });
    await act(async () => void (await vi.advanceTimersByTimeAsync(2000)));
    expect(snackbar()).toBe("");
    await act(async () => el<HTMLElement>("[data-action=close]").click());
    expect(store.getState().settings.multiDeviceDialogOpen).toBe(false);
    const after = reads();
    await act(async () => void (await vi.advanceTimersByTimeAsync(6000)));
    expect(reads()).toBe(after);
  });
});

describe("the multi-device dialog as sender", () => {
  it("pairs from a pasted invite, makes the receiver the target and tests the transport", async () => {
    setup();
    native.replies.set("remote_sender_pair_with_receiver", ({ args }) => ({
      ...receiverB,
      id: args.receiverDeviceId,
      name: args.receiverName,
      lastKnownAddress: args.receiverAddress,
    }));
    native.replies.set("remote_sender_deliver_final_text", () => null);
    await render();
    await click("[data-action=import-invite]");
    const invite =
      "lorvo-pair:" +
      btoa(
        JSON.stringify({
          version: 1,
          receiverDeviceId: "dev-b",
          receiverDeviceName: "Desk B",
          receiverPlatform: "linux",
          receiverAddress: "127.0.0.1:41000",
          pairingCode: "999000",
        }),
      )
        .replace(/\+/g, "-")
        .replace(/\//g, "_")
        .replace(/=+$/, "");
    await act(async () => typeInto(el("[data-field=invite]"), `  ${invite}  `));
    await click("[data-action=pair]");

    expect(native.callsTo("remote_sender_pair_with_receiver")).toEqual([
      {
        args: {
          receiverDeviceId: "dev-b",
          receiverName: "Desk B",
          receiverPlatform: "linux",
          receiverAddress: "127.0.0.1:41000",
          pairingCode: "999000",
        },
      },
    ]);
    expect(snackbar()).toBe("Paired with Desk B.");
    expect(savedPrefs().at(-1)).toMatchObject({ remoteTargetDeviceId: "dev-b", remoteOutputEnabled: true });
    expect(await gone("[data-dialog=import-invite]")).toBe(true);
    expect(el("[data-role=active-receiver]").textContent).toContain("Active receiver: Desk B");
    expect(el("[data-section=trusted] [data-device-id=dev-b]").textContent).toContain("Role: receiver • Platform: linux");

    await click("[data-action=send-test]");
    expect(native.callsTo("remote_sender_deliver_final_text")).toEqual([
      { args: { targetDeviceId: "dev-b", text: "remote-transport-test", mode: "test" } },
    ]);
    expect(snackbar()).toBe("Remote test acknowledged.");

    native.replies.set("remote_sender_deliver_final_text", () => {
      throw "Timed out waiting for remote receiver response.";
    });
    await click("[data-action=send-test]");
    expect(snackbar()).toBe("Timed out waiting for remote receiver response.");
  });

  it("keeps the import open with the error of a refused invite", async () => {
    setup();
    await render();
    await click("[data-action=import-invite]");
    await act(async () => typeInto(el("[data-field=invite]"), "pair-me-please"));
    await click("[data-action=pair]");
    expect(snackbar()).toBe("Pair code is not a valid Lorvo remote invite.");
    expect(native.callsTo("remote_sender_pair_with_receiver")).toHaveLength(0);
    expect(el<HTMLTextAreaElement>("[data-field=invite]").value).toBe("pair-me-please");
  });

  it("refuses sender mode without a paired receiver and picks the newest receiver otherwise", async () => {
    setup();
    await render();
    expect(el("[data-line=sender-state]").textContent).toBe(
      "No paired multi-device targets yet. Pair a receiver before enabling cross-device output.",
    );
    await click("[data-switch=sender] input");
    expect(snackbar()).toBe("Pair a receiver first.");
    expect(savedPrefs()).toHaveLength(0);
    expect(el<HTMLInputElement>("[data-switch=sender] input").checked).toBe(false);

    await act(async () =>
      store.setState((d) => {
        d.pairedRemoteDeviceById = {
          old: { ...receiverB, id: "old", name: "Old", pairedAt: "2025-01-01T00:00:00Z" },
          "dev-b": receiverB,
        };
      }),
    );
    await click("[data-switch=sender] input");
    expect(savedPrefs()[0]).toMatchObject({ remoteTargetDeviceId: "dev-b", remoteOutputEnabled: true });
    expect(el<HTMLSelectElement>("[data-field=target]").value).toBe("dev-b");
  });

  it("deleting the target device clears the target and switches remote output off", async () => {
    setup({ remoteOutputEnabled: true, remoteTargetDeviceId: "dev-b" }, [receiverB]);
    native.replies.set("paired_remote_device_delete", () => null);
    await render();
    await click("[data-device-id=dev-b] [data-action=delete-device]");
    expect(native.callsTo("paired_remote_device_delete")).toEqual([{ args: { id: "dev-b" } }]);
    expect(store.getState().pairedRemoteDeviceById).toEqual({});
    expect(savedPrefs()[0]).toMatchObject({ remoteTargetDeviceId: null, remoteOutputEnabled: false });
    expect(snackbar()).toBe("Trusted device deleted");
  });

  it("a failed delete keeps the device and the target", async () => {
    setup({ remoteOutputEnabled: true, remoteTargetDeviceId: "dev-b" }, [receiverB]);
    native.replies.set("paired_remote_device_delete", () => {
      throw "database is locked";
    });
    await render();
    await click("[data-device-id=dev-b] [data-action=delete-device]");
    expect(snackbar()).toBe("database is locked");
    expect(store.getState().pairedRemoteDeviceById["dev-b"]).toBeDefined();
    expect(savedPrefs()).toHaveLength(0);
  });
});

describe("the trusted devices", () => {
  it("are read again when the dialog opens, so a sender that paired since start-up shows", async () => {
    setup();
    const sender = { ...receiverB, id: "dev-a", name: "Desk A", role: "sender", lastKnownAddress: null };
    native.replies.set("paired_remote_device_list", () => [sender]);
    await render();
    expect(el("[data-device-id=dev-a]").textContent).toContain("Role: sender • Platform: linux");
    expect(document.querySelector("[data-device-id=dev-a] [data-action=copy-address]")).toBeNull();
  });
});

describe("the trusted device editor", () => {
  it("requires a receiver's address, then saves the trimmed record", async () => {
    setup();
    native.replies.set("paired_remote_device_upsert", ({ args }) => args);
    await render();
    await click("[data-action=add-device]");
    await act(async () => {
      typeInto(el("[data-field=name]"), " Laptop ");
      typeInto(el("[data-field=device-id]"), "dev-l");
      typeInto(el("[data-field=shared-secret]"), "abc");
    });
    await click("[data-action=save-device]");
    expect(snackbar()).toBe("Name, device ID, receiver address, and shared secret are required.");
    expect(native.callsTo("paired_remote_device_upsert")).toHaveLength(0);

    await act(async () => typeInto(el("[data-field=address]"), "192.168.1.25:43123"));
    await click("[data-action=save-device]");
    expect(native.callsTo("paired_remote_device_upsert")[0].args).toMatchObject({
      id: "dev-l",
      name: "Laptop",
      role: "receiver",
      platform: "windows",
      lastKnownAddress: "192.168.1.25:43123",
      sharedSecret: "abc",
      trusted: true,
    });
    expect(await gone("[data-dialog=trusted-device]")).toBe(true);
    expect(el("[data-device-id=dev-l]").textContent).toContain("Address: 192.168.1.25:43123");

    await click("[data-device-id=dev-l] [data-action=copy-secret]");
    expect(clipboard).toEqual(["abc"]);
    expect(snackbar()).toBe("Shared secret copied");
  });
});

describe("the header chips and Send to", () => {
  it("show the sender and receiver states", async () => {
    setup({ remoteOutputEnabled: true, remoteTargetDeviceId: "dev-b" }, [receiverB]);
    store.setState((d) => void (d.remoteReceiverStatus = receiverStatusFromReply(runningOn(1))));
    await render(<MultiDeviceStatusChips />);
    expect([...document.querySelectorAll("[data-chip]")].map((c) => c.textContent)).toEqual(["Sender", "Receiver"]);
    expect(el("[data-chip=sender]").getAttribute("aria-label")).toBe("Sending to Desk B");
  });

  it("sends a history text to the current receiver, and never a received one", async () => {
    setup({ remoteTargetDeviceId: "dev-b" }, [receiverB]);
    native.replies.set("remote_sender_deliver_final_text", () => null);
    const local = newTranscription({ id: "t1", transcript: "  Hello there  ", createdAt: "2026-01-01T00:00:00Z", createdByUserId: LOCAL_USER_ID });
    const received = newTranscription({ id: "t2", transcript: "From afar", createdAt: "2026-01-01T00:00:00Z", createdByUserId: LOCAL_USER_ID, remoteStatus: "received" });
    store.setState((d) => {
      d.transcriptionById = { t1: local, t2: received };
    });
    await render(
      <>
        <HistoryItem id="t1" />
        <HistoryItem id="t2" />
      </>,
    );
    expect(document.querySelector("[data-transcription-id=t2] [data-action=send-to]")).toBeNull();
    expect(el("[data-transcription-id=t1] [data-action=send-to]").textContent).toBe("Send to Desk B");
    await click("[data-transcription-id=t1] [data-action=send-to]");
    expect(native.callsTo("remote_sender_deliver_final_text")).toEqual([
      { args: { targetDeviceId: "dev-b", text: "Hello there", mode: "dictation" } },
    ]);
    expect(snackbar()).toBe("Sent to Desk B.");
  });
});
