// "Send to {name}" on a history row: sends the row's text to the current
// paired receiver. Rows received from another device never show it.
import { Button } from "@mui/material";
import { useState } from "react";
import type { Transcription } from "../../data/transcription-repo";
import { useAppState, useAppStoreApi } from "../../state/context";
import { sendHistoryText } from "./actions";
import { sendTarget } from "./decisions";
import { T } from "./text";

export function SendToButton({ row }: { row: Transcription }) {
  const store = useAppStoreApi();
  const prefs = useAppState((s) => s.userPrefs);
  const devices = useAppState((s) => s.pairedRemoteDeviceById);
  const [sending, setSending] = useState(false);
  const target = sendTarget(row, prefs, devices);
  if (!target) return null;
  const send = () => {
    setSending(true);
    void sendHistoryText(store, row.transcript).finally(() => setSending(false));
  };
  return (
    <Button size="small" data-action="send-to" disabled={sending} onClick={send}>
      <T en="Send to {name}" values={{ name: target.name }} />
    </Button>
  );
}
