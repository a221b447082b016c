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
