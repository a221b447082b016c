// The enterprise file ("enterprise.json" in the configuration folder), read
// every minute. Nothing in it changes what the interface does yet; it is
// kept and logged, and its first read (found or not) completes the
// configuration step of the start-up gate.
import { invoke, logger } from "../bridge";
import { errorText } from "../core/snackbar";
import { startPeriodicTask } from "../core/periodic";

export const ENTERPRISE_POLL_MS = 60_000;

// The reply of read_enterprise_target: the file's path and its text, null
// when there is no file.
export type EnterpriseTarget = [string, string | null];

export function parseEnterpriseText(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function startEnterpriseWatch(
  onFirstRead: () => void,
  call: () => Promise<EnterpriseTarget> = () => invoke<EnterpriseTarget>("read_enterprise_target"),
): { stop: () => void; latest: () => unknown } {
  let latest: unknown = null;
  let firstRead = true;
  const stop = startPeriodicTask(async () => {
    try {
      logger.verbose("Loading enterprise target");
      const [path, text] = await call();
      const parsed = parseEnterpriseText(text);
      if (parsed !== null) latest = parsed;
      logger.verbose("Enterprise target reloaded from", path, parsed);
    } catch (error) {
      logger.warning(`Failed to load enterprise target: ${errorText(error)}`);
    } finally {
      if (firstRead) {
        firstRead = false;
        onFirstRead();
      }
    }
  }, ENTERPRISE_POLL_MS);
  return { stop, latest: () => latest };
}
