// Registers the application in front when a recording stops, so the tone
// page can list it and its own style and paste keybinding apply to the
// dictation. A known application is saved again only to give it an icon it
// still lacks; everything the user set on it is kept.
import { invoke, logger, whenCallsQuiet } from "../../bridge";
import { errorText } from "../../core/snackbar";
import { appTargetRepository, type AppTarget } from "../../data/app-target-repo";
import { fileStoreRepository } from "../../data/file-store-repo";
import type { AppStore } from "../../state/store";

// No account is ever signed in, so every icon lives under this user.
export const ICON_USER_ID = "unknown-user";

export interface CurrentAppInfo {
  appId: string;
  appName: string;
  iconBase64: string;
  isSelf: boolean;
}

// The target id of an application identifier: lower-case letters and digits
// joined by single underscores. An identifier with nothing of those left
// still gets an id of its own.
export function appTargetId(identifier: string, randomId: () => string = () => crypto.randomUUID()): string {
  const id = identifier
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "_")
    .replace(/^_+|_+$/g, "");
  return id || `app_target_${randomId().replace(/-/g, "")}`;
}

export function appIconPath(targetId: string): string {
  return `${ICON_USER_ID}/app-icons/${targetId}.png`;
}

function decodeBase64(data: string): Uint8Array {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Uploads the icon and answers its path, or null when there is none or the
// upload failed (the target is then saved without one).
async function uploadIcon(targetId: string, iconBase64: string): Promise<string | null> {
  if (!iconBase64) return null;
  const path = appIconPath(targetId);
  try {
    const data = decodeBase64(iconBase64);
    await logger.stopwatch("upload_app_icon", () => fileStoreRepository.uploadData({ path, data }));
    return path;
  } catch (error) {
    console.error("Failed to upload app icon", error);
    return null;
  }
}

// The frontmost application as the dictation's target, and its saving when
// it still needs one: a new application (with its icon), or a known one
// that lacks its icon. The target answered for a new application is the
// one it is saved as, less its icon and creation time.
export interface CurrentApp {
  target: AppTarget | null;
  register: (() => Promise<AppTarget | null>) | null;
}

export async function lookUpCurrentApp(store: AppStore): Promise<CurrentApp> {
  const info = await logger.stopwatch("get_current_app_info", () => invoke<CurrentAppInfo>("get_current_app_info"));
  if (!info || info.isSelf) return { target: null, register: null };

  const name = (info.appName ?? "").trim();
  const identifier = (info.appId ?? "").trim();
  if (!identifier) {
    logger.verbose(`No stable app identity for "${name}", skipping`);
    return { target: null, register: null };
  }

  const id = appTargetId(identifier);
  const existing = store.getState().appTargetById[id] ?? null;
  if (existing?.iconPath) return { target: existing, register: null };
  const fields = {
    id,
    name: name || identifier,
    toneId: existing?.toneId ?? null,
    pasteKeybind: existing?.pasteKeybind ?? null,
  };
  return {
    target: existing ?? { ...fields, createdAt: "", iconPath: null },
    register: () => saveTarget(store, fields, existing?.iconPath ?? null, info.iconBase64 ?? ""),
  };
}

async function saveTarget(
  store: AppStore,
  fields: Omit<AppTarget, "createdAt" | "iconPath">,
  iconPath: string | null,
  iconBase64: string,
): Promise<AppTarget | null> {
  const uploaded = await uploadIcon(fields.id, iconBase64);
  try {
    const saved = await logger.stopwatch("upsert_app_target", () =>
      appTargetRepository.upsertAppTarget({ ...fields, iconPath: uploaded ?? iconPath }),
    );
    store.setState((draft) => void (draft.appTargetById[saved.id] = saved));
  } catch (error) {
    console.error("Failed to upsert app target", errorText(error));
  }
  return store.getState().appTargetById[fields.id] ?? null;
}

// The target of a dictation's application: answered at once, so the text
// goes out with what the application has now (a new one has no style or
// paste key yet); saving it (an icon upload, a database write and a store
// change) waits until the page's calls have quieted, after the text. A
// target already waiting to be saved is saved once.
const registering = new WeakMap<AppStore, Set<string>>();

export async function dictationAppTarget(store: AppStore): Promise<AppTarget | null> {
  const current = await lookUpCurrentApp(store);
  const { target, register } = current;
  if (!target || !register) return target;
  const pending = registering.get(store) ?? new Set<string>();
  registering.set(store, pending);
  if (pending.has(target.id)) return target;
  pending.add(target.id);
  whenCallsQuiet(() => {
    void register().finally(() => pending.delete(target.id));
  });
  return target;
}
