// Home's notice when a dictation on the chosen route cannot be transcribed
// yet: one calm card that says why, with the one thing that fixes it (the
// model's download progress, an API key, or another try). Nothing shows
// while the route is ready or still being looked at.
import { useState } from "react";
import { Box, Button, Card, CardContent, LinearProgress, Stack, Typography } from "@mui/material";
import { Message } from "../../../i18n";
import { useAppState, useAppStoreApi } from "../../../state/context";
import { KeyDialog } from "../../llm-keys/KeyDialog";
import { setTranscriptionMode } from "../settings";
import { modelLabel } from "./waiting";
import { retryLocalReadiness } from "./readiness";
import { readinessWords, READINESS_TEXT, type ReadinessAction } from "./readiness-text";

function ActionButton({ action, onPress }: { action: ReadinessAction; onPress: () => void }) {
  if (!action) return null;
  const label = action === "retry" ? READINESS_TEXT.tryAgain : action === "add-api-key" ? READINESS_TEXT.addApiKey : READINESS_TEXT.useApiKey;
  return (
    <Box>
      <Button variant="outlined" size="small" onClick={onPress} data-action={action}>
        <Message {...label} />
      </Button>
    </Box>
  );
}

export function ReadinessCard() {
  const store = useAppStoreApi();
  const readiness = useAppState((s) => s.transcriptionReadiness);
  const [addingKey, setAddingKey] = useState(false);
  const words = readinessWords(readiness, modelLabel);
  const dialog = addingKey && <KeyDialog open editing={null} purpose="transcription" onClose={() => setAddingKey(false)} />;
  if (!words) return dialog || null;
  const press = () => {
    if (words.action === "retry") return void retryLocalReadiness(store);
    if (words.action === "use-api-key") void setTranscriptionMode(store, "api").catch(() => undefined);
    setAddingKey(true);
  };
  return (
    <Card variant="outlined" sx={{ mb: 2 }} data-role="readiness" data-kind={readiness.kind}>
      <CardContent>
        <Stack spacing={1}>
          <Typography variant="subtitle1" component="h2" sx={{ fontWeight: 600 }}>
            <Message {...words.title} />
          </Typography>
          <Typography variant="body2" color="text.secondary">
            <Message {...words.body} values={words.values} />
          </Typography>
          {readiness.kind === "downloading" && (
            <Box data-role="download-progress">
              <LinearProgress
                variant={readiness.progress === null ? "indeterminate" : "determinate"}
                value={Math.round((readiness.progress ?? 0) * 100)}
              />
              <Typography variant="caption" color="text.secondary" data-role="download-detail">
                {readiness.detail}
              </Typography>
            </Box>
          )}
          <ActionButton action={words.action} onPress={press} />
        </Stack>
      </CardContent>
      {dialog}
    </Card>
  );
}
