// Per-application settings: the style, icon and paste keybinding of one
// application, by an id derived from its identifier. The records pass
// through unchanged; `createdAt` is the RFC 3339 text the native side set on
// the first save.
import { invoke } from "../bridge";
import { rawList, text, textOr, type Raw } from "./convert";

export interface AppTarget {
  id: string;
  name: string;
  createdAt: string;
  toneId: string | null;
  iconPath: string | null;
  pasteKeybind: string | null;
}

export interface AppTargetUpsertArgs {
  id: string;
  name: string;
  toneId: string | null;
  iconPath: string | null;
  pasteKeybind: string | null;
}

export function appTargetFromReply(raw: Raw): AppTarget {
  return {
    id: textOr(raw.id, ""),
    name: textOr(raw.name, ""),
    createdAt: textOr(raw.createdAt, ""),
    toneId: text(raw.toneId),
    iconPath: text(raw.iconPath),
    pasteKeybind: text(raw.pasteKeybind),
  };
}

export const appTargetRepository = {
  async listAppTargets(): Promise<AppTarget[]> {
    return rawList(await invoke("app_target_list")).map(appTargetFromReply);
  },
  async upsertAppTarget(args: AppTargetUpsertArgs): Promise<AppTarget> {
    const written = {
      id: args.id,
      name: args.name,
      toneId: args.toneId ?? null,
      iconPath: args.iconPath ?? null,
      pasteKeybind: args.pasteKeybind ?? null,
    };
    return appTargetFromReply(await invoke<Raw>("app_target_upsert", { args: written }));
  },
  async deleteAppTarget(id: string): Promise<void> {
    await invoke("app_target_delete", { id });
  },
};
