// The settings page frame: the section list on the left, the chosen section
// on the right. The sections themselves come from the features (sections.tsx).
import { Box, List, ListItemButton, ListItemText, Typography } from "@mui/material";
import { Navigate, useLocation, useNavigate, useParams } from "react-router-dom";
import { Message } from "../../i18n";
import { resolveSection } from "./resolve";
import { SETTINGS_SECTIONS } from "./sections";

export function SettingsPage({ sections = SETTINGS_SECTIONS }: { sections?: typeof SETTINGS_SECTIONS }) {
  const { section: param } = useParams();
  const navigate = useNavigate();
  const { search } = useLocation();
  const choice = resolveSection(sections, param);
  if (choice.kind === "redirect") return <Navigate to={{ pathname: choice.to, search }} replace />;
  return (
    <Box id="settings" sx={{ display: "flex", height: "100%" }}>
      <List sx={{ width: 200, flexShrink: 0 }} id="settings-sections">
        {sections.map((entry) => (
          <ListItemButton
            key={entry.path}
            selected={choice.kind === "show" && choice.section.path === entry.path}
            onClick={() => navigate(`/settings/${entry.path}`)}
          >
            <ListItemText primary={<Message id={entry.labelId} defaultMessage={entry.label} />} />
          </ListItemButton>
        ))}
      </List>
      <Box sx={{ flex: 1, p: 3, overflowY: "auto" }}>
        <Typography variant="h5" sx={{ mb: 2 }}>
          <Message id="settings" defaultMessage="Settings" />
        </Typography>
        {choice.kind === "show" ? (
          choice.section.element
        ) : (
          <Typography color="text.secondary" id="settings-empty">
            <Message id="there_are_no_settings_to_change_yet" defaultMessage="There are no settings to change yet." />
          </Typography>
        )}
      </Box>
    </Box>
  );
}
