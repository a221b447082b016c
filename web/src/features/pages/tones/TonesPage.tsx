// The tone page: the style library (every visible style with its
// instruction and, for built-ins, what it makes of one sample dictation),
// then by the styling mode either the manual shortlist or the assignment of
// styles to the applications dictated into.
import { useState } from "react";
import {
  Box,
  Button,
  Card,
  CardContent,
  Checkbox,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  ListItemIcon,
  ListItemText,
  Menu,
  MenuItem,
  Radio,
  Stack,
  TextField,
  ToggleButton,
  ToggleButtonGroup,
  Tooltip,
  Typography,
} from "@mui/material";
import { useIntl } from "react-intl";
import { useNavigate } from "react-router-dom";
import { messageId } from "../../../i18n";
import { useAppState, useAppStoreApi } from "../../../state/context";
import type { AppState } from "../../../state/store";
import { activeStyleIds, manualStyleId, stylingMode, VERBATIM_STYLE_ID, visibleStyleIds, type WritingStyle } from "../../styles/catalogue";
import { transcriptionSupportsStreaming } from "../../transcription";
import { selectStyle, deactivateStyle, setActiveStyles } from "../../styles/editing";
import { resolveHotkeyCombos, SWITCH_STYLE } from "../../hotkeys/combos";
import { formatKeyLabel } from "../../hotkeys/keys";
import { labelPlatform } from "../home/stats";
import { T } from "../text";
import { openEditor, removeAppTarget, setAppTargetPasteKeybind, setAppTargetTone, setDefaultTone, setRealtimeOutput, usersOf } from "./actions";
import { cardChips, libraryOrder, promptSummary, SAMPLE_DICTATION, STYLE_EXAMPLE_IDS, STYLE_EXAMPLES, toggledShortlist } from "./decisions";
import { ToneEditor } from "./ToneEditor";
import { MoreVertIcon } from "../../../core/icons";

function useLabel() {
  const intl = useIntl();
  return (en: string, values?: Record<string, string>) => intl.formatMessage({ id: messageId(en), defaultMessage: en }, values);
}

// The state the style views read, re-rendering only when one of its parts
// changes (not on every recording level).
function useStyleState(): AppState {
  const store = useAppStoreApi();
  useAppState((s) => s.toneById);
  useAppState((s) => s.userById);
  useAppState((s) => s.userPrefs);
  useAppState((s) => s.appTargetById);
  useAppState((s) => s.hotkeyById);
  return store.getState();
}

function visibleStyles(state: AppState): WritingStyle[] {
  const ids = visibleStyleIds(state, Object.values(state.appTargetById).map((t) => t.toneId));
  return ids.map((id) => state.toneById[id]).filter((s): s is WritingStyle => s !== undefined);
}

function StyleCard({ style, chips }: { style: WritingStyle; chips: string[] }) {
  const store = useAppStoreApi();
  const [shown, setShown] = useState(false);
  const example = style.isSystem ? STYLE_EXAMPLES[style.id] : undefined;
  return (
    <Card variant="outlined" data-style-id={style.id} sx={{ mb: 1 }}>
      <CardContent>
        <Stack direction="row" spacing={1} alignItems="center">
          <Typography variant="subtitle1" sx={{ flex: 1 }}>
            {style.name}
          </Typography>
          {chips.includes("selected") && <Chip size="small" color="primary" label={<T en="Selected" />} data-chip="selected" />}
          {chips.includes("default") && <Chip size="small" color="primary" label={<T en="Default" />} data-chip="default" />}
          {chips.includes("yours") && <Chip size="small" label={<T en="Yours" />} data-chip="yours" />}
        </Stack>
        <Button size="small" onClick={() => setShown(!shown)}>
          {shown ? <T en="Hide instruction" /> : <T en="Instruction" />}
        </Button>
        {shown && (
          <Box sx={{ mb: 1 }}>
            <Typography variant="caption" color="text.secondary">
              <T en="Sent to the model with every transcript" />
            </Typography>
            <Typography variant="body2" sx={{ whiteSpace: "pre-wrap" }} data-role="prompt">
              {style.promptTemplate}
            </Typography>
          </Box>
        )}
        {example && (
          <Box sx={{ mb: 1 }}>
            <Typography variant="caption" color="text.secondary">
              <T en="You get" />
            </Typography>
            <Typography variant="body2" sx={{ whiteSpace: "pre-wrap" }} data-role="example">
              <T en={example} id={STYLE_EXAMPLE_IDS[style.id]} />
            </Typography>
          </Box>
        )}
        <Stack direction="row" spacing={1}>
          {!style.isSystem && (
            <Button size="small" onClick={() => openEditor(store, "edit", style.id)} data-action="edit-tone">
              <T en="Edit" />
            </Button>
          )}
          <Button size="small" onClick={() => openEditor(store, "create", null, { duplicateOf: style.id })} data-action="duplicate-tone">
            <T en="Duplicate & edit" />
          </Button>
        </Stack>
      </CardContent>
    </Card>
  );
}

function Library() {
  const store = useAppStoreApi();
  const state = useStyleState();
  const mode = stylingMode(state);
  const manual = manualStyleId(state);
  const defaultId = state.userPrefs?.activeToneId ?? null;
  return (
    <Box sx={{ mb: 4 }} data-section="library">
      <Stack direction="row" alignItems="center">
        <Typography variant="h6" sx={{ flex: 1 }}>
          <T en="The tones" />
        </Typography>
        <Button onClick={() => openEditor(store, "create", null)} data-action="new-tone">
          <T en="New tone" />
        </Button>
      </Stack>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        <T en="A tone is one instruction handed to the model along with your transcript — nothing more. Read any of them, copy one and change a line, or write your own." />
      </Typography>
      <Card variant="outlined" sx={{ mb: 2 }}>
        <CardContent>
          <Typography variant="caption" color="text.secondary">
            <T en="Every example below is this one dictation" />
          </Typography>
          <Typography variant="body2">
            “<T en={SAMPLE_DICTATION} />”
          </Typography>
        </CardContent>
      </Card>
      {libraryOrder(visibleStyles(state)).map((style) => (
        <StyleCard key={style.id} style={style} chips={cardChips(style, mode, manual, defaultId)} />
      ))}
    </Box>
  );
}

// Only while the transcription setup streams: whether verbatim output is
// typed as it is heard or all at once.
function RealtimeToggle() {
  const store = useAppStoreApi();
  const label = useLabel();
  const streams = useAppState((s) => transcriptionSupportsStreaming(s));
  const realtime = useAppState((s) => s.userPrefs?.realtimeOutputEnabled === true);
  if (!streams) return null;
  return (
    <Tooltip title={label("Realtime streams words as you speak. Bulk outputs text all at once and is better if you're switching between pages frequently.")}>
      <ToggleButtonGroup size="small" exclusive value={realtime ? "realtime" : "bulk"} onChange={(_e, value) => value && setRealtimeOutput(store, value === "realtime")}>
        <ToggleButton value="realtime">
          <T en="Realtime" />
        </ToggleButton>
        <ToggleButton value="bulk">
          <T en="Bulk" />
        </ToggleButton>
      </ToggleButtonGroup>
    </Tooltip>
  );
}

function ShortlistRow({ style, selected, deselectable }: { style: WritingStyle; selected: boolean; deselectable: boolean }) {
  const store = useAppStoreApi();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [viewing, setViewing] = useState(false);
  const label = useLabel();
  return (
    <Stack direction="row" alignItems="center" spacing={1} data-shortlist-id={style.id}>
      <Radio checked={selected} onChange={() => selectStyle(usersOf(store), style.id)} inputProps={{ "aria-label": style.name }} />
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography variant="body1">{style.name}</Typography>
        <Typography variant="body2" color="text.secondary" noWrap>
          {promptSummary(style.promptTemplate)}
        </Typography>
      </Box>
      {style.id === VERBATIM_STYLE_ID && <RealtimeToggle />}
      <IconButton aria-label={label("More actions")} onClick={(e) => setAnchor(e.currentTarget)} data-action="row-menu">
        <MoreVertIcon />
      </IconButton>
      <Menu open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)}>
        {!style.isSystem && (
          <MenuItem onClick={() => (setAnchor(null), openEditor(store, "edit", style.id))}>
            <T en="Edit" />
          </MenuItem>
        )}
        {style.promptTemplate && (
          <MenuItem onClick={() => (setAnchor(null), setViewing(true))}>
            <T en="View full prompt" />
          </MenuItem>
        )}
        {deselectable && (
          <MenuItem data-action="deselect-tone" onClick={() => (setAnchor(null), deactivateStyle(usersOf(store), style.id))}>
            <T en="Deselect tone" />
          </MenuItem>
        )}
      </Menu>
      <Dialog open={viewing} onClose={() => setViewing(false)} fullWidth maxWidth="sm">
        <DialogTitle>{style.name}</DialogTitle>
        <DialogContent>
          <Typography variant="body2" sx={{ whiteSpace: "pre-wrap" }}>
            {style.promptTemplate}
          </Typography>
        </DialogContent>
        <DialogActions>
          {!style.isSystem && (
            <Button onClick={() => (setViewing(false), openEditor(store, "edit", style.id))}>
              <T en="Edit tone" />
            </Button>
          )}
          <Button onClick={() => setViewing(false)}>
            <T en="Close" />
          </Button>
        </DialogActions>
      </Dialog>
    </Stack>
  );
}

function Shortlist() {
  const store = useAppStoreApi();
  const label = useLabel();
  const state = useStyleState();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const navigate = useNavigate();
  const platform = labelPlatform(navigator.userAgent);
  const combo = resolveHotkeyCombos(state, SWITCH_STYLE, platform)[0];
  const visible = visibleStyles(state);
  const order = visible.map((s) => s.id);
  const shortlist = activeStyleIds(state);
  const selected = manualStyleId(state);
  const rows = shortlist.map((id) => state.toneById[id]).filter((s): s is WritingStyle => s !== undefined);
  const toggle = (id: string) => {
    const next = toggledShortlist(order, shortlist, id);
    if (next) void setActiveStyles(usersOf(store), next);
  };
  return (
    <Box data-section="shortlist">
      <Stack direction="row" alignItems="center">
        <Typography variant="h6" sx={{ flex: 1 }}>
          <T en="Your shortlist" />
        </Typography>
        <Button onClick={(e) => setAnchor(e.currentTarget)} data-action="add-tone">
          <T en="Add tone" />
        </Button>
      </Stack>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        {combo ? (
          <T
            en="The tones you keep to hand, and which one is speaking right now. Switch between them using the {hotkey} hotkey."
            values={{ hotkey: combo.map((key) => formatKeyLabel(key, platform)).join(" + ") }}
          />
        ) : (
          <>
            <T
              id="the_tones_you_keep_to_hand_you_can_also"
              en="The tones you keep to hand, and which one is speaking right now. You can also "
            />
            <Button size="small" sx={{ p: 0, minWidth: 0, textTransform: "none" }} onClick={() => navigate("/settings")}>
              <T en="set up a hotkey" />
            </Button>
            <T en=" to switch between them faster." />
          </>
        )}
      </Typography>
      {rows.length === 0 ? (
        <Typography color="text.secondary">
          <T en="Nothing on the list yet. Add a tone and it becomes one of the ones you switch between." />
        </Typography>
      ) : (
        rows.map((style) => <ShortlistRow key={style.id} style={style} selected={style.id === selected} deselectable={rows.length > 1} />)
      )}
      <Menu open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)}>
        <MenuItem onClick={() => (setAnchor(null), openEditor(store, "create", null))}>
          <T en="New tone" />
        </MenuItem>
        {visible.map((style) => {
          const on = shortlist.includes(style.id);
          const last = on && shortlist.length === 1;
          return (
            <Tooltip key={style.id} title={last ? label("At least one tone must be selected.") : ""}>
              <MenuItem data-toggle-id={style.id} onClick={() => !last && toggle(style.id)}>
                <ListItemIcon>
                  <Checkbox size="small" checked={on} disabled={last} />
                </ListItemIcon>
                <ListItemText primary={style.name} />
              </MenuItem>
            </Tooltip>
          );
        })}
      </Menu>
    </Box>
  );
}

function StylePicker({ value, onChange, targetId }: { value: string | null; onChange: (id: string | null) => void; targetId: string | null }) {
  const store = useAppStoreApi();
  const label = useLabel();
  const navigate = useNavigate();
  const state = useStyleState();
  const off = (state.userPrefs?.postProcessingMode ?? "none") === "none";
  const picker = (
    <TextField
      select
      size="small"
      disabled={off}
      value={value ?? ""}
      sx={{ minWidth: 200 }}
      data-role="tone-picker"
      slotProps={{
        select: {
          // An app without a tone of its own uses the default; the default
          // picker without one asks for a choice.
          displayEmpty: true,
          renderValue: (chosen) => {
            const style = visibleStyles(state).find((s) => s.id === chosen);
            if (style) return style.name;
            return (
              <Box component="span" sx={{ color: "text.secondary" }}>
                {targetId === null ? <T en="Choose a tone" /> : <T en="Default tone" />}
              </Box>
            );
          },
        },
      }}
      onChange={(e) => {
        if (e.target.value === "__new__") openEditor(store, "create", null, { targetId });
        else onChange(e.target.value || null);
      }}
    >
      {visibleStyles(state).map((style) => (
        <MenuItem key={style.id} value={style.id}>
          {style.name}
        </MenuItem>
      ))}
      <MenuItem value="__new__">
        <T en="New tone" />
      </MenuItem>
    </TextField>
  );
  if (!off) return picker;
  return (
    <Stack direction="row" spacing={1} alignItems="center">
      <Tooltip title={label("Rewriting must be turned on to use tones.")}>
        <span>{picker}</span>
      </Tooltip>
      <Button size="small" onClick={() => navigate("/dashboard/transcription")}>
        <T en="Fix issue" />
      </Button>
    </Stack>
  );
}

function AppRow({ id }: { id: string }) {
  const store = useAppStoreApi();
  const target = useAppState((s) => s.appTargetById[id]);
  const label = useLabel();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [keybindOpen, setKeybindOpen] = useState(false);
  if (!target) return null;
  return (
    <Stack direction="row" spacing={1} alignItems="center" data-app-target-id={id} sx={{ mb: 1 }}>
      <Typography sx={{ flex: 1 }}>{target.name}</Typography>
      <StylePicker value={target.toneId} onChange={(toneId) => setAppTargetTone(store, id, toneId)} targetId={id} />
      <IconButton aria-label={label("More actions")} onClick={(e) => setAnchor(e.currentTarget)}>
        <MoreVertIcon />
      </IconButton>
      <Menu open={anchor !== null} anchorEl={anchor} onClose={() => setAnchor(null)}>
        <MenuItem onClick={() => (setAnchor(null), setKeybindOpen(true))}>
          <T en="Paste Keybind" />
        </MenuItem>
        <MenuItem onClick={() => (setAnchor(null), removeAppTarget(store, id))}>
          <T en="Remove this app" />
        </MenuItem>
      </Menu>
      <Dialog open={keybindOpen} onClose={() => setKeybindOpen(false)}>
        <DialogTitle>
          <T en="Paste Keybind" />
        </DialogTitle>
        <DialogContent>
          <Typography variant="body2" sx={{ mb: 2 }}>
            <T en="Different applications use different keyboard shortcuts for pasting. Select the keybind that works best for this app." />
          </Typography>
          <TextField
            select
            fullWidth
            value={target.pasteKeybind ?? ""}
            onChange={(e) => {
              setKeybindOpen(false);
              void setAppTargetPasteKeybind(store, id, e.target.value || null);
            }}
          >
            <MenuItem value="">
              <T en="Default (Ctrl+V)" />
            </MenuItem>
            <MenuItem value="ctrl+shift+v">
              <T en="Terminal (Ctrl+Shift+V)" />
            </MenuItem>
          </TextField>
        </DialogContent>
      </Dialog>
    </Stack>
  );
}

function AppAssignment() {
  const store = useAppStoreApi();
  const targets = useAppState((s) => s.appTargetById);
  const defaultId = useAppState((s) => s.userPrefs?.activeToneId ?? null);
  const ids = Object.values(targets)
    .sort((a, b) => a.name.localeCompare(b.name))
    .map((t) => t.id);
  return (
    <Box data-section="apps">
      <Typography variant="h6">
        <T en="Which tone, where" />
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        <T id="razuva_sees_which_app_you_are_dictating_into_and_uses_the_to" en="Lorvo sees which app you are dictating into and uses the tone you gave it. Everything else uses your default." />
      </Typography>
      <Stack direction="row" spacing={1} alignItems="center" sx={{ mb: 2 }} data-role="default-tone">
        <Box sx={{ flex: 1 }}>
          <Typography>
            <T en="Default tone" />
          </Typography>
          <Typography variant="body2" color="text.secondary">
            <T en="Used in every app you have not given one of its own." />
          </Typography>
        </Box>
        <StylePicker value={defaultId} onChange={(toneId) => setDefaultTone(store, toneId)} targetId={null} />
      </Stack>
      {ids.length === 0 ? (
        <Box>
          <Typography>
            <T en="No apps yet" />
          </Typography>
          <Typography variant="body2" color="text.secondary">
            <T en="1. Open the app you want a tone for (like Slack or Chrome)." />
          </Typography>
          <Typography variant="body2" color="text.secondary">
            <T en="2. Dictate into it once. It shows up here automatically." />
          </Typography>
          <Typography variant="body2" color="text.secondary">
            <T en="3. Come back here and pick a tone for it." />
          </Typography>
        </Box>
      ) : (
        ids.map((id) => <AppRow key={id} id={id} />)
      )}
    </Box>
  );
}

export function TonesPage() {
  const mode = useAppState((s) => stylingMode(s));
  return (
    <Box sx={{ p: 3 }} id="tone">
      <Typography variant="h4">
        <T en="Tone" />
      </Typography>
      <Typography color="text.secondary" sx={{ mb: 3 }}>
        <T en="Your words are rewritten after they are transcribed. The tone is what decides how: how much it tidies, how formal it sounds, whether your asides survive." />
      </Typography>
      <Library />
      {mode === "manual" ? <Shortlist /> : <AppAssignment />}
      <ToneEditor />
    </Box>
  );
}
