// The header above every dashboard page: the logo and product name (back to
// the start page), the status chips other features put in the slot below,
// the theme selector and, for an onboarded user, the profile menu.
import { useState, type ComponentType } from "react";
import { Avatar, Box, Button, Menu, MenuItem, Stack, Tooltip, Typography } from "@mui/material";
import { useNavigate } from "react-router-dom";
import { Message, formatMessage } from "../../i18n";
import { useAppState, useAppStoreApi } from "../../state/context";
import type { ColorTheme } from "../../state/store";
import { LOCAL_USER_ID } from "../../data/user";
import { openDialog } from "../../state/dialogs";
import { initials } from "./initials";
import { MultiDeviceStatusChips } from "../../features/multi-device";

export const PRODUCT_NAME = "Lorvo";

// Status chips shown after the product name, one component per feature
// (the multi-device status, for one). Each renders nothing when it has
// nothing to say.
export const HEADER_STATUS_CHIPS: ComponentType[] = [MultiDeviceStatusChips];

interface Swatch {
  theme: ColorTheme;
  colour: string;
  ground: string;
  name: { id: string; defaultMessage: string };
}

const SWATCHES: Swatch[] = [
  {
    theme: "signal",
    colour: "#8b7cf6",
    ground: "#121826",
    name: {
      id: "signal_violet_on_blue_black_applies_to_the_dictation_pill_to",
      defaultMessage: "Signal — violet on blue-black. Applies to the dictation pill too.",
    },
  },
  {
    theme: "ember",
    colour: "#ff7a45",
    ground: "#241b18",
    name: {
      id: "ember_burnt_orange_on_warm_charcoal_applies_to_the_dictation",
      defaultMessage: "Ember — burnt orange on warm charcoal. Applies to the dictation pill too.",
    },
  },
];

export function ThemeSelector() {
  const store = useAppStoreApi();
  const current = useAppState((s) => s.colorTheme);
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: "center" }} id="theme-selector">
      <Typography variant="caption" color="text.secondary">
        <Message id="theme" defaultMessage="Theme" />
      </Typography>
      {SWATCHES.map((swatch) => {
        const selected = swatch.theme === current;
        const name = formatMessage(swatch.name);
        return (
          <Tooltip key={swatch.theme} title={name}>
            <Box
              component="button"
              type="button"
              aria-label={name}
              aria-pressed={selected}
              data-theme={swatch.theme}
              onClick={() => store.setState((d) => void (d.colorTheme = swatch.theme))}
              sx={{
                width: 22,
                height: 22,
                p: 0,
                borderRadius: "50%",
                cursor: "pointer",
                background: `linear-gradient(135deg, ${swatch.colour} 50%, ${swatch.ground} 50%)`,
                border: "2px solid",
                borderColor: selected ? "text.primary" : "transparent",
                opacity: selected ? 1 : 0.55,
              }}
            />
          </Tooltip>
        );
      })}
    </Stack>
  );
}

export function ProfileMenu() {
  const store = useAppStoreApi();
  const name = useAppState((s) => s.userById[LOCAL_USER_ID]?.name.trim() ?? "");
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  return (
    <>
      <Button
        id="profile-menu-button"
        color="inherit"
        onClick={(event) => setAnchor(event.currentTarget)}
        startIcon={
          <Avatar sx={{ width: 32, height: 32, fontSize: 14 }} aria-hidden>
            {name ? initials(name) : undefined}
          </Avatar>
        }
        sx={{ textTransform: "none" }}
      >
        {name}
      </Button>
      <Menu anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)}>
        <MenuItem
          id="open-profile-dialog"
          onClick={() => {
            setAnchor(null);
            openDialog(store, "profileDialogOpen");
          }}
        >
          <Message id="my_profile" defaultMessage="My profile" />
        </MenuItem>
      </Menu>
    </>
  );
}

export function PageHeader() {
  const navigate = useNavigate();
  const onboarded = useAppState((s) => s.userById[LOCAL_USER_ID]?.onboarded === true);
  return (
    <Stack
      component="header"
      id="page-header"
      direction="row"
      spacing={2}
      sx={{ alignItems: "center", px: 2, py: 1, borderBottom: 1, borderColor: "divider", flexShrink: 0 }}
    >
      <Button id="header-home" color="inherit" onClick={() => navigate("/")} sx={{ textTransform: "none" }}>
        <Box component="img" src="/app-icon.svg" alt="" sx={{ width: 24, height: 24, mr: 1 }} />
        <Typography variant="subtitle1" component="span" sx={{ fontWeight: 600 }}>
          {PRODUCT_NAME}
        </Typography>
      </Button>
      {HEADER_STATUS_CHIPS.map((Chip, index) => (
        <Chip key={index} />
      ))}
      <Box sx={{ flex: 1 }} />
      <ThemeSelector />
      {onboarded && <ProfileMenu />}
    </Stack>
  );
}
