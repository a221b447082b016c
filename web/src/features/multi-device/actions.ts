// What the multi-device settings do: keep the paired devices and the
// receiver's status in the store, start and stop the receiver, copy and
// import invites, choose where dictation goes and send tests and history
// texts. Every native failure is shown as an error snackbar with its own text
// and leaves the store as it was; preference saves show their own failure
// text (the writers do).
import { invoke, logger, os } from "../../bridge";
import { errorText, showError, showSnackbar } from "../../core/snackbar";
import { pairedDeviceFromReply, pairedDeviceRepository, type PairedRemoteDevice } from "../../data/paired-device-repo";
import { remoteReceiverRepository, type RemoteReceiverStatus } from "../../data/remote-receiver-repo";
import { updatePreferences } from "../../state/user-sync";
import { saveRemoteOutputEnabled, saveRemoteReceiverPort, saveRemoteTargetDevice } from "../../state/writers";
import type { Raw } from "../../data/convert";
import type { AppStore } from "../../state/store";
import { text } from "../dictation/text";
import { writeClipboard } from "../pages/history/actions";
import { currentTarget, isStaleTarget, portAction, senderOnPlan } from "./decisions";
import { encodeInvite, parseInvite } from "./invite";

export const TRANSPORT_TEST_TEXT = "remote-transport-test";

const putStatus = (store: AppStore, status: RemoteReceiverStatus) =>
  store.setState((draft) => void (draft.remoteReceiverStatus = status));

const putDevice = (store: AppStore, device: PairedRemoteDevice) =>
  store.setState((draft) => void (draft.pairedRemoteDeviceById[device.id] = device));

// A preference save already showed its failure; only the rest is shown here.
const quietly = (save: Promise<unknown>) => save.then(() => true, () => false);

// The list as stored now: senders that paired with this receiver since the
// start-up load show up.
export async function loadPairedDevices(store: AppStore): Promise<void> {
  try {
    const devices = await pairedDeviceRepository.listPairedRemoteDevices();
    store.setState((draft) => void (draft.pairedRemoteDeviceById = Object.fromEntries(devices.map((d) => [d.id, d]))));
  } catch (error) {
    showError(store, error);
  }
}

export async function savePairedDevice(store: AppStore, device: PairedRemoteDevice): Promise<boolean> {
  try {
    putDevice(store, await pairedDeviceRepository.upsertPairedRemoteDevice(device));
    return true;
  } catch (error) {
    showError(store, error);
    return false;
  }
}

// Deleting the current target leaves it naming no device: it is cleared,
// which switches remote output off.
export async function deletePairedDevice(store: AppStore, id: string): Promise<void> {
  try {
    await pairedDeviceRepository.deletePairedRemoteDevice(id);
  } catch (error) {
    showError(store, error);
    return;
  }
  store.setState((draft) => void delete draft.pairedRemoteDeviceById[id]);
  const after = store.getState();
  if (isStaleTarget(after.userPrefs?.remoteTargetDeviceId, Object.keys(after.pairedRemoteDeviceById))) {
    await quietly(saveRemoteTargetDevice(store, null));
  }
  showSnackbar(store, text("Trusted device deleted"), { mode: "success" });
}

// The dialog's poll passes quiet: a failed read keeps the last status.
export async function refreshReceiverStatus(store: AppStore, quiet = false): Promise<void> {
  try {
    putStatus(store, await remoteReceiverRepository.getRemoteReceiverStatus());
  } catch (error) {
    if (!quiet) showError(store, error);
  }
}

export async function setReceiverRunning(store: AppStore, running: boolean): Promise<void> {
  try {
    if (running) {
      putStatus(store, await remoteReceiverRepository.startRemoteReceiver(store.getState().userPrefs?.remoteReceiverPort ?? null));
    } else {
      putStatus(store, await remoteReceiverRepository.stopRemoteReceiver());
    }
  } catch (error) {
    showError(store, error);
  }
}

async function receiverPlatformFallback(): Promise<string> {
  try {
    return await os.platform();
  } catch (error) {
    logger.warning(`Failed to read the platform for the invite: ${errorText(error)}`);
    return "linux";
  }
}

export async function copyInvite(store: AppStore, write: (value: string) => Promise<void> = writeClipboard): Promise<void> {
  try {
    const status = store.getState().remoteReceiverStatus;
    const platform = status?.devicePlatform ? status.devicePlatform : await receiverPlatformFallback();
    await write(encodeInvite(status, platform));
    showSnackbar(store, text("Multi-device pairing invite copied."), { mode: "success" });
  } catch (error) {
    showError(store, error);
  }
}

// Pairs with the receiver an invite names and makes it the target (which
// switches remote output on). Throws what went wrong.
export async function pairWithInvite(store: AppStore, pasted: string): Promise<PairedRemoteDevice> {
  const invite = parseInvite(pasted);
  const reply = await invoke<Raw>("remote_sender_pair_with_receiver", {
    args: {
      receiverDeviceId: invite.receiverDeviceId,
      receiverName: invite.receiverDeviceName,
      receiverPlatform: invite.receiverPlatform,
      receiverAddress: invite.receiverAddress,
      pairingCode: invite.pairingCode,
    },
  });
  const device = pairedDeviceFromReply(reply);
  putDevice(store, device);
  await saveRemoteTargetDevice(store, device.id);
  return device;
}

export async function sendTransportTest(store: AppStore): Promise<void> {
  const state = store.getState();
  const target = currentTarget(state.userPrefs, state.pairedRemoteDeviceById);
  if (!target) {
    showSnackbar(store, text("Select a paired receiver first."), { mode: "error" });
    return;
  }
  try {
    await invoke("remote_sender_deliver_final_text", {
      args: { targetDeviceId: target.id, text: TRANSPORT_TEST_TEXT, mode: "test" },
    });
    showSnackbar(store, text("Remote test acknowledged."), { mode: "success" });
  } catch (error) {
    showError(store, error);
  }
}

// A history text sent to the current target by hand.
export async function sendHistoryText(store: AppStore, value: string): Promise<void> {
  const state = store.getState();
  const target = currentTarget(state.userPrefs, state.pairedRemoteDeviceById);
  if (!target) {
    showSnackbar(store, text("Select a paired receiver first."), { mode: "error" });
    return;
  }
  const trimmed = value.trim();
  if (!trimmed) {
    showSnackbar(store, text("There is no text to send."), { mode: "error" });
    return;
  }
  try {
    await invoke("remote_sender_deliver_final_text", { args: { targetDeviceId: target.id, text: trimmed, mode: "dictation" } });
    showSnackbar(store, text("Sent to {name}.", { name: target.name }), { mode: "success" });
  } catch (error) {
    showError(store, error);
  }
}

// Saves the port field; a running receiver is restarted on the new port.
export async function applyReceiverPort(store: AppStore, field: string): Promise<void> {
  const state = store.getState();
  const action = portAction(field, state.userPrefs?.remoteReceiverPort ?? null, Boolean(state.remoteReceiverStatus?.enabled));
  switch (action.kind) {
    case "invalid":
      showSnackbar(store, action.error, { mode: "error" });
      return;
    case "unchanged":
      showSnackbar(store, text("Receiver port is already up to date."));
      return;
    case "save":
      if (await quietly(saveRemoteReceiverPort(store, action.port))) {
        showSnackbar(store, text("Receiver port saved."), { mode: "success" });
      }
      return;
    case "restart":
      if (!(await quietly(saveRemoteReceiverPort(store, action.port)))) return;
      try {
        putStatus(store, await remoteReceiverRepository.stopRemoteReceiver());
        putStatus(store, await remoteReceiverRepository.startRemoteReceiver(action.port));
        showSnackbar(store, text("Receiver port updated and receiver restarted."), { mode: "success" });
      } catch (error) {
        showError(store, error);
        await refreshReceiverStatus(store, true);
      }
  }
}

export async function setSenderEnabled(store: AppStore, enabled: boolean): Promise<void> {
  if (!enabled) {
    await quietly(saveRemoteOutputEnabled(store, false));
    return;
  }
  const state = store.getState();
  const plan = senderOnPlan(state.userPrefs, state.pairedRemoteDeviceById);
  if (plan.kind === "no-receiver") showSnackbar(store, text("Pair a receiver first."), { mode: "error" });
  else if (plan.kind === "choose") await quietly(saveRemoteTargetDevice(store, plan.deviceId));
  else await quietly(saveRemoteOutputEnabled(store, true));
}

export async function chooseTarget(store: AppStore, deviceId: string): Promise<void> {
  await quietly(saveRemoteTargetDevice(store, deviceId));
}

export async function setReceiverAutoStart(store: AppStore, enabled: boolean): Promise<void> {
  await quietly(
    updatePreferences(
      store,
      (prefs) => void (prefs.remoteReceiverAutoStart = enabled),
      text("Failed to save receiver auto-start preference. Please try again."),
    ),
  );
}
