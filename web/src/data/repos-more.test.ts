import { describe, expect, it } from "vitest";
import type { FakeTransport } from "../test/fake-transport";
import { withFakeTransport } from "../test/harness";
import { conversationFromReply, conversationRepository, conversationToWritten } from "./conversation-repo";
import { chatMessageFromReply, chatMessageRepository, chatMessageToWritten } from "./chat-message-repo";
import { appTargetRepository } from "./app-target-repo";
import { pairedDeviceFromReply, pairedDeviceRepository } from "./paired-device-repo";
import { remoteReceiverRepository } from "./remote-receiver-repo";
import { fileStoreRepository } from "./file-store-repo";

let native: FakeTransport;
withFakeTransport((fresh) => (native = fresh));

describe("conversations and chat messages", () => {
  it("times are ISO text inside and milliseconds when written", () => {
    const conversation = conversationFromReply({ id: "c", title: "Plan", createdAt: 1000, updatedAt: 2000 });
    expect(conversation).toEqual({ id: "c", title: "Plan", createdAt: "1970-01-01T00:00:01.000Z", updatedAt: "1970-01-01T00:00:02.000Z" });
    expect(conversationToWritten(conversation)).toEqual({ id: "c", title: "Plan", createdAt: 1000, updatedAt: 2000 });
  });

  it.each([
    ['{"tool":"run","ok":true}', { tool: "run", ok: true }],
    [null, null],
    ["not json", null],
    ['"just text"', null],
    [undefined, null],
  ])("metadata %j reads as %j", (metadata, expected) =>
    expect(chatMessageFromReply({ id: "m", conversationId: "c", role: "user", content: "hi", createdAt: 0, metadata }).metadata).toEqual(expected),
  );

  it("metadata is written as JSON text, or null when absent", () => {
    const message = chatMessageFromReply({ id: "m", conversationId: "c", role: "assistant", content: "x", createdAt: 5 });
    expect(chatMessageToWritten(message).metadata).toBeNull();
    expect(chatMessageToWritten({ ...message, metadata: { a: [1] } })).toEqual({
      id: "m",
      conversationId: "c",
      role: "assistant",
      content: "x",
      createdAt: 5,
      metadata: '{"a":[1]}',
    });
  });

  it("the commands get their wrapping keys", async () => {
    for (const name of ["conversation_create", "conversation_update", "chat_message_create", "chat_message_update"]) {
      native.replies.set(name, (args) => args.conversation ?? args.message);
    }
    native.replies.set("conversation_delete", () => null);
    native.replies.set("chat_message_list", () => []);
    native.replies.set("chat_message_delete_many", () => null);
    const conversation = conversationFromReply({ id: "c", title: "t", createdAt: 1, updatedAt: 1 });
    await conversationRepository.createConversation(conversation);
    await conversationRepository.updateConversation({ ...conversation, title: "u" });
    await conversationRepository.deleteConversation("c");
    const message = chatMessageFromReply({ id: "m", conversationId: "c", role: "user", content: "hi", createdAt: 1 });
    await chatMessageRepository.createChatMessage(message);
    await chatMessageRepository.updateChatMessage(message);
    await chatMessageRepository.listChatMessages("c");
    await chatMessageRepository.deleteChatMessages(["m", "n"]);
    expect(native.calls.filter((c) => !c.command.startsWith("plugin:")).map((c) => [c.command, Object.keys(c.args)])).toEqual([
      ["conversation_create", ["conversation"]],
      ["conversation_update", ["conversation"]],
      ["conversation_delete", ["id"]],
      ["chat_message_create", ["message"]],
      ["chat_message_update", ["message"]],
      ["chat_message_list", ["conversationId"]],
      ["chat_message_delete_many", ["ids"]],
    ]);
  });
});

describe("app targets and paired devices", () => {
  it("an app target upsert sends every field under `args`, missing ones as null", async () => {
    native.replies.set("app_target_upsert", ({ args }) => ({ ...args, createdAt: "2024-05-01T10:00:00Z" }));
    const saved = await appTargetRepository.upsertAppTarget({ id: "org_gnome_gedit", name: "Text Editor", toneId: null, iconPath: null, pasteKeybind: null });
    expect(native.callsTo("app_target_upsert")).toEqual([
      { args: { id: "org_gnome_gedit", name: "Text Editor", toneId: null, iconPath: null, pasteKeybind: null } },
    ]);
    expect(saved.createdAt).toBe("2024-05-01T10:00:00Z");
  });

  it("paired devices pass through, a missing trust flag reading as untrusted", () => {
    expect(pairedDeviceFromReply({ id: "d", name: "Desk", platform: "linux", role: "sender", sharedSecret: "s", pairedAt: "2024-01-01T00:00:00Z" })).toEqual({
      id: "d",
      name: "Desk",
      platform: "linux",
      role: "sender",
      sharedSecret: "s",
      pairedAt: "2024-01-01T00:00:00Z",
      lastSeenAt: null,
      lastKnownAddress: null,
      trusted: false,
    });
  });

  it("deleting a paired device wraps the id under `args`", async () => {
    native.replies.set("paired_remote_device_delete", () => null);
    await pairedDeviceRepository.deletePairedRemoteDevice("d");
    expect(native.callsTo("paired_remote_device_delete")).toEqual([{ args: { id: "d" } }]);
  });
});

describe("the receiver", () => {
  it("start sends the port under `args`, null for any free port", async () => {
    native.replies.set("remote_receiver_start", ({ args }) => ({ enabled: true, port: args.port ?? 40123, listenAddress: "0.0.0.0" }));
    expect((await remoteReceiverRepository.startRemoteReceiver(null)).port).toBe(40123);
    expect((await remoteReceiverRepository.startRemoteReceiver(5000)).port).toBe(5000);
    expect(native.callsTo("remote_receiver_start")).toEqual([{ args: { port: null } }, { args: { port: 5000 } }]);
  });

  it("stop answers the status read after stopping", async () => {
    let running = true;
    native.replies.set("remote_receiver_stop", () => void (running = false));
    native.replies.set("remote_receiver_status", () => ({ enabled: running, deviceId: "me" }));
    const { stopRemoteReceiver } = remoteReceiverRepository;
    const status = await stopRemoteReceiver();
    expect(status).toMatchObject({ enabled: false, deviceId: "me", port: null, lastError: null });
  });
});

describe("the file store", () => {
  it("an empty list of paths asks nothing", async () => {
    expect(await fileStoreRepository.existsMany([])).toEqual([]);
    expect(native.callsTo("storage_exists_many")).toHaveLength(0);
  });

  it("answers in the order of the paths and refuses a reply of another length", async () => {
    native.replies.set("storage_exists_many", ({ paths }) => paths.map((p: string) => p.endsWith("a.png")));
    expect(await fileStoreRepository.existsMany(["u/a.png", "u/b.png"])).toEqual([true, false]);
    native.replies.set("storage_exists_many", () => [true]);
    await expect(fileStoreRepository.existsMany(["a", "b"])).rejects.toThrow(/wrong length/);
  });

  it("uploads bytes as a list of byte values", async () => {
    native.replies.set("storage_upload_data", () => null);
    await fileStoreRepository.uploadData({ path: "unknown-user/app-icons/x.png", data: new Uint8Array([0, 137, 255]) });
    expect(native.callsTo("storage_upload_data")).toEqual([{ args: { path: "unknown-user/app-icons/x.png", data: [0, 137, 255] } }]);
  });
});
