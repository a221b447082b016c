// The apps page ("/dashboard/apps"): the place integrations will be listed.
// None exist yet, so the list is empty; no navigation entry leads here.
import { List, Stack, Typography } from "@mui/material";
import { Message } from "../../i18n";
import { PageTitle } from "./Section";

export function AppsPage() {
  return (
    <Stack sx={{ p: 3 }} id="apps-page">
      <PageTitle text={{ id: "apps", defaultMessage: "Apps" }} />
      <Typography variant="body2" color="text.secondary" sx={{ mt: -2, mb: 2 }}>
        <Message id="configure_mcp_servers_and_integrations" defaultMessage="Configure MCP servers and integrations." />
      </Typography>
      <List id="apps-list" />
    </Stack>
  );
}
