// Whether a local transcription helper is installed, and where it is looked
// for. A machine without one is an ordinary set-up: the settings say so once
// and nothing tries to start it, so there is no failure to log or retry.
import { invoke, logger } from "../../../bridge";
import type { HelperMode } from "../settings-state";

export interface HelperPresence {
  mode: HelperMode;
  installed: boolean;
  path: string;
}

// Thrown instead of starting a helper that is not there.
export class HelperMissingError extends Error {
  constructor(readonly presence: HelperPresence) {
    super(`no ${presence.mode} transcription helper at ${presence.path}`);
    this.name = "HelperMissingError";
  }
}

export function isHelperMissing(error: unknown): error is HelperMissingError {
  return error instanceof HelperMissingError;
}

const reported = new Set<string>();

// The native answer, or null when it cannot be had (then a start is tried
// and reports its own failure).
export async function helperPresence(mode: HelperMode): Promise<HelperPresence | null> {
  try {
    const reply = await invoke<{ installed?: unknown; path?: unknown }>("local_transcription_helper", { mode });
    const presence: HelperPresence = { mode, installed: reply?.installed === true, path: typeof reply?.path === "string" ? reply.path : "" };
    const note = `${mode}:${presence.path}`;
    if (!presence.installed && !reported.has(note)) {
      reported.add(note);
      logger.info(`[local-sidecar:${mode}] no helper installed at ${presence.path}; local transcription stays off until one is`);
    }
    return presence;
  } catch {
    return null;
  }
}
