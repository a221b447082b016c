// The script interfaces of the framework's plugins. Which window may call
// which is decided natively by the capability grants.
import { invoke } from "./core";
import { listen, type UnlistenFn } from "./event";

export const app = {
  getName: () => invoke<string>("plugin:app|name"),
  getVersion: () => invoke<string>("plugin:app|version"),
  getIdentifier: () => invoke<string>("plugin:app|identifier"),
  getFrameworkVersion: () => invoke<string>("plugin:app|framework_version"),
};

export const autostart = {
  enable: () => invoke<void>("plugin:autostart|enable"),
  disable: () => invoke<void>("plugin:autostart|disable"),
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
};

export const processControl = {
  exit: (code = 0) => invoke<void>("plugin:process|exit", { code }),
  relaunch: () => invoke<void>("plugin:process|restart"),
};

export const opener = {
  openUrl: (url: string) => invoke<void>("plugin:opener|open_url", { url }),
  openPath: (path: string) => invoke<void>("plugin:opener|open_path", { path }),
  revealItemInDir: (path: string) => invoke<void>("plugin:opener|reveal_item_in_dir", { path }),
};

// The folders the path plugin resolves, by the numbers the native side
// knows (src/framework/plugins/path_plugin.h).
export const BaseDirectory = {
  Audio: 1,
  Cache: 2,
  Config: 3,
  Data: 4,
  LocalData: 5,
  Document: 6,
  Download: 7,
  Picture: 8,
  Public: 9,
  Video: 10,
  Temp: 12,
  AppConfig: 13,
  AppData: 14,
  AppLocalData: 15,
  AppCache: 16,
  AppLog: 17,
  Desktop: 18,
  Home: 21,
  Runtime: 22,
  Template: 23,
} as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

export const path = {
  resolveDirectory: (directory: BaseDirectory, relative?: string) =>
    invoke<string>("plugin:path|resolve_directory", { directory, path: relative ?? null }),
  join: (...paths: string[]) => invoke<string>("plugin:path|join", { paths }),
  resolve: (...paths: string[]) => invoke<string>("plugin:path|resolve", { paths }),
  normalize: (value: string) => invoke<string>("plugin:path|normalize", { path: value }),
  dirname: (value: string) => invoke<string>("plugin:path|dirname", { path: value }),
  extname: (value: string) => invoke<string>("plugin:path|extname", { path: value }),
  basename: (value: string, ext?: string) => invoke<string>("plugin:path|basename", { path: value, ext: ext ?? null }),
  isAbsolute: (value: string) => invoke<boolean>("plugin:path|is_absolute", { path: value }),
};

export const os = {
  platform: () => invoke<string>("plugin:os|platform"),
  arch: () => invoke<string>("plugin:os|arch"),
  version: () => invoke<string>("plugin:os|version"),
  hostname: () => invoke<string>("plugin:os|hostname"),
  locale: () => invoke<string | null>("plugin:os|locale"),
};

export type ChildEvent =
  | { event: "Stdout" | "Stderr" | "Error"; payload: string }
  | { event: "Terminated"; payload: { code: number | null; signal: number | null } };

export interface Child {
  pid: number;
  write(data: string): Promise<void>;
  kill(): Promise<void>;
}

// A helper executable shipped beside the application.
export async function spawnHelper(
  program: string,
  options: { args?: string[]; env?: Record<string, string> },
  onEvent: (event: ChildEvent) => void,
): Promise<Child> {
  const pid = await invoke<number>("plugin:shell|spawn", { program, args: options.args ?? [], env: options.env ?? {} });
  let unlisten: UnlistenFn = () => undefined;
  unlisten = await listen<ChildEvent>(`plugin:shell/child/${pid}`, ({ payload }) => {
    onEvent(payload);
    if (payload.event === "Terminated" || payload.event === "Error") unlisten();
  });
  return {
    pid,
    write: (data) => invoke<void>("plugin:shell|write", { pid, data }),
    kill: () => invoke<void>("plugin:shell|kill", { pid }),
  };
}
