// The building blocks of the settings and transcription pages: a titled
// section with an optional description, and a row that opens something.
import type { ReactNode } from "react";
import { Box, ListItemButton, ListItemText, Paper, Stack, Typography } from "@mui/material";
import { ChevronRightIcon } from "../../core/icons";
import { Message, type MessageDescriptor } from "../../i18n";

export function PageTitle({ text }: { text: MessageDescriptor }) {
  return (
    <Typography variant="h5" sx={{ mb: 3 }}>
      <Message {...text} />
    </Typography>
  );
}

export function Section({
  id,
  title,
  description,
  children,
}: {
  id: string;
  title: MessageDescriptor;
  description?: MessageDescriptor;
  children: ReactNode;
}) {
  return (
    <Box component="section" id={id} sx={{ mb: 4 }}>
      <Typography variant="h6">
        <Message {...title} />
      </Typography>
      {description && (
        <Typography variant="body2" color="text.secondary" sx={{ mb: 1 }}>
          <Message {...description} />
        </Typography>
      )}
      <Paper variant="outlined" sx={{ mt: 1 }}>
        <Stack>{children}</Stack>
      </Paper>
    </Box>
  );
}

export function EntryRow({
  entry,
  label,
  description,
  onOpen,
  danger = false,
}: {
  entry: string;
  label: MessageDescriptor;
  description?: MessageDescriptor;
  onOpen: () => void;
  danger?: boolean;
}) {
  return (
    <ListItemButton data-entry={entry} onClick={onOpen}>
      <ListItemText
        primary={<Message {...label} />}
        secondary={description ? <Message {...description} /> : undefined}
        slotProps={{ primary: { color: danger ? "error" : undefined } }}
      />
      <Box component="span" aria-hidden sx={{ display: "inline-flex", color: "text.secondary" }}>
        <ChevronRightIcon />
      </Box>
    </ListItemButton>
  );
}
