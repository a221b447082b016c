// One action's hotkeys in the settings: the first field (the saved hotkey,
// else the default combo), a revert or remove button beside it, a field and
// a remove button per further saved hotkey, "Add another" and the overlap
// warning. The switch form puts an on/off switch in place of the revert and
// remove buttons. HotkeySwitchRecorder is the same switch form over keys the
// caller holds, for dialogs that save their rows together.
import { useMemo, useState } from "react";
import { Alert, Button, FormControlLabel, IconButton, Stack, Switch, Tooltip } from "@mui/material";
import { CloseIcon, RevertIcon } from "../../../core/icons";
import { formatMessage, Message } from "../../../i18n";
import { useAppState, useAppStoreApi } from "../../../state/context";
import type { AppStore } from "../../../state/store";
import type { Hotkey } from "../../../data/hotkey-repo";
import { defaultHotkey, type Combo, type Platform } from "../keys";
import { HotkeyField, useHotkeyPlatform } from "./HotkeyField";
import { firstFieldValue, overlapsAnotherAction, rowButtons, savedHotkeysFor, type HotkeyState } from "./rows";
import { deleteSettingsHotkey, saveSettingsHotkey } from "./writes";

const say = (id: string, defaultMessage: string) => formatMessage({ id, defaultMessage });

function useHotkeyState(): HotkeyState {
  const hotkeyById = useAppState((s) => s.hotkeyById);
  const hotkeyIds = useAppState((s) => s.settings.hotkeyIds);
  return useMemo(() => ({ hotkeyById, settings: { hotkeyIds } }), [hotkeyById, hotkeyIds]);
}

// The row's writes read the store when they run: two key changes can
// arrive before the row renders again, and the second must update the
// hotkey the first one created.
function rowActions(store: AppStore, action: string, platform: Platform, defaults: Combo[]) {
  const firstSaved = () => savedHotkeysFor(store.getState(), action)[0];
  const create = (keys: Combo) =>
    void saveSettingsHotkey(store, { id: crypto.randomUUID(), actionName: action, keys }, platform);
  return {
    setFirst(keys: Combo) {
      const first = firstSaved();
      if (first) void saveSettingsHotkey(store, { ...first, keys }, platform);
      else create(keys);
    },
    setOther(id: string, keys: Combo) {
      const hotkey = store.getState().hotkeyById[id];
      if (hotkey) void saveSettingsHotkey(store, { ...hotkey, keys }, platform);
    },
    remove(id: string) {
      void deleteSettingsHotkey(store, id, platform);
    },
    removeFirst() {
      const first = firstSaved();
      if (first) void deleteSettingsHotkey(store, first.id, platform);
    },
    revert() {
      const first = firstSaved();
      if (first && defaults[0]) void saveSettingsHotkey(store, { ...first, keys: [...defaults[0]] }, platform);
    },
    // With nothing saved the first field shows the default combo; it is
    // saved first so the new empty field does not take its place while the
    // default stays in force unseen.
    addAnother() {
      if (!firstSaved() && defaults[0]) create([...defaults[0]]);
      create([]);
    },
    enable: () => create(defaults[0] ? [...defaults[0]] : []),
  };
}

function RemoveButton({ onClick }: { onClick(): void }) {
  return (
    <IconButton aria-label={say("delete", "Delete")} onClick={onClick} size="small">
      <CloseIcon />
    </IconButton>
  );
}

export interface HotkeyRowProps {
  action: string;
  switchable?: boolean;
}

export function HotkeyRow({ action, switchable = false }: HotkeyRowProps) {
  const store = useAppStoreApi();
  const platform = useHotkeyPlatform();
  const state = useHotkeyState();
  const defaults = useMemo(() => {
    const combo = defaultHotkey(action, platform);
    return combo ? [combo] : [];
  }, [action, platform]);
  const actions = useMemo(() => rowActions(store, action, platform, defaults), [store, action, platform, defaults]);
  const saved = savedHotkeysFor(state, action);
  const buttons = rowButtons(saved, defaults);
  const overlap = overlapsAnotherAction(state, action, platform);
  const off = switchable && saved.length === 0;

  return (
    <Stack spacing={1} data-hotkey-row={action}>
      {off ? (
        <FormControlLabel
          control={<Switch checked={false} onChange={(e) => e.target.checked && actions.enable()} />}
          label={say("enable_hotkey", "Enable hotkey")}
        />
      ) : (
        <Stack direction="row" spacing={1} alignItems="center">
          <HotkeyField name={action} value={firstFieldValue(saved, defaults)} onChange={actions.setFirst} />
          {switchable ? (
            <Button onClick={actions.removeFirst}>{say("disable_hotkey", "Disable hotkey")}</Button>
          ) : (
            <>
              {buttons.revert && (
                <Tooltip title={say("revert_to_default_hotkey", "Revert to default hotkey")}>
                  <IconButton aria-label={say("revert_to_default_hotkey", "Revert to default hotkey")} onClick={actions.revert} size="small">
                    <RevertIcon />
                  </IconButton>
                </Tooltip>
              )}
              {buttons.remove && <RemoveButton onClick={actions.removeFirst} />}
            </>
          )}
        </Stack>
      )}
      {saved.slice(1).map((hotkey: Hotkey) => (
        <Stack key={hotkey.id} direction="row" spacing={1} alignItems="center">
          <HotkeyField value={hotkey.keys} onChange={(keys) => actions.setOther(hotkey.id, keys)} />
          <RemoveButton onClick={() => actions.remove(hotkey.id)} />
        </Stack>
      ))}
      {!off && buttons.addAnother && (
        <Button size="small" sx={{ alignSelf: "flex-start" }} onClick={actions.addAnother}>
          <Message id="add_another" defaultMessage="Add another" />
        </Button>
      )}
      {overlap && (
        <Alert severity="warning">
          <Message
            id="this_shortcut_overlaps_with_another_one_may_trigger_both_act"
            defaultMessage="This shortcut overlaps with another. One may trigger both actions."
          />
        </Alert>
      )}
    </Stack>
  );
}

export interface HotkeySwitchRecorderProps {
  keys: string[];
  onChange(keys: string[]): void;
}

// Off while the row has no keys; switching on shows an empty field that
// records at once, "Disable hotkey" empties the keys again.
export function HotkeySwitchRecorder({ keys, onChange }: HotkeySwitchRecorderProps) {
  const [enabled, setEnabled] = useState(keys.length > 0);
  if (!enabled && keys.length === 0) {
    return (
      <FormControlLabel
        sx={{ width: 200, m: 0 }}
        control={<Switch checked={false} onChange={(e) => e.target.checked && setEnabled(true)} />}
        label={say("enable_hotkey", "Enable hotkey")}
      />
    );
  }
  return (
    <Stack direction="row" spacing={1} alignItems="center">
      <HotkeyField value={keys} onChange={onChange} autoFocus={keys.length === 0} />
      <Button
        size="small"
        onClick={() => {
          setEnabled(false);
          onChange([]);
        }}
      >
        {say("disable_hotkey", "Disable hotkey")}
      </Button>
    </Stack>
  );
}
