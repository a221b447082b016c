// The dashboard: the page header, below it the navigation column (hidden on
// the narrowest widths) and the scrolling page area, the permissions dialog
// and the version caption.
import { useEffect, useState } from "react";
import { Box, Divider, List, ListItemButton, ListItemText, Typography } from "@mui/material";
import { Outlet, useLocation, useNavigate } from "react-router-dom";
import { app } from "../bridge";
import { PermissionsDialog } from "../features/permissions/PermissionsDialog";
import { Message } from "../i18n";
import { PageHeader } from "./header/PageHeader";
import { useAppState, useAppStoreApi } from "../state/context";
import { NAVIGATION, isSelected, type NavigationEntry } from "./navigation";

function Entries({ entries }: { entries: NavigationEntry[] }) {
  const { pathname } = useLocation();
  const navigate = useNavigate();
  const store = useAppStoreApi();
  // The paths of the entries whose condition does not hold now, as one text.
  const hidden = useAppState((state) => entries.filter((e) => e.shownWhen && !e.shownWhen(state)).map((e) => e.path).join("\n"));
  return entries.filter((entry) => !hidden.split("\n").includes(entry.path)).map((entry) => (
    <ListItemButton
      key={entry.path}
      data-path={entry.path}
      selected={isSelected(entry, pathname)}
      onClick={() => {
        if (entry.onSelect) entry.onSelect(store);
        else if (entry.path !== pathname) navigate(entry.path);
      }}
    >
      <ListItemText primary={<Message id={entry.labelId} defaultMessage={entry.label} />} />
    </ListItemButton>
  ));
}

export function DashboardLayout() {
  const [version, setVersion] = useState("");
  useEffect(() => {
    app.getVersion().then(setVersion, () => undefined);
  }, []);
  return (
    <Box sx={{ display: "flex", flexDirection: "column", height: "100%" }} id="dashboard">
      <PageHeader />
      <Box sx={{ display: "flex", flex: 1, minHeight: 0 }}>
        <List component="nav" id="dashboard-navigation" sx={{ width: 224, flexShrink: 0, display: { xs: "none", sm: "block" } }}>
          <Entries entries={NAVIGATION.filter((entry) => !entry.footer)} />
          <Divider />
          <Entries entries={NAVIGATION.filter((entry) => entry.footer)} />
        </List>
        <Box sx={{ flex: 1, overflowY: "auto" }}>
          <Outlet />
        </Box>
      </Box>
      <PermissionsDialog />
      <Typography variant="caption" sx={{ position: "fixed", left: 8, bottom: 4 }} color="text.secondary" id="app-version">
        {version ? <Message id="v_version" defaultMessage="v{version}" values={{ version }} /> : ""}
      </Typography>
    </Box>
  );
}
