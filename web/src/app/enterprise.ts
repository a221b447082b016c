// The enterprise file ("enterprise.json" in the configuration folder), read
// when the main window starts and again whenever the native side says the
// file changed ("enterprise_target_changed"): it changes when an
// administrator deploys it, a few times in its life, so nothing reads it on
// a timer. Nothing in it changes what the interface does yet; it is kept and
// logged, and its first read (found or not) completes the configuration step
// of the start-up gate.
import { invoke, listen, logger, type UnlistenFn } from "../bridge";
import { errorText } from "../core/snackbar";

export const ENTERPRISE_CHANGED_EVENT = "enterprise_target_changed";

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

export interface EnterpriseWatchDeps {
  read: () => Promise<EnterpriseTarget>;
  onChange: (changed: () => void) => Promise<UnlistenFn>;
}

const defaultDeps: EnterpriseWatchDeps = {
  read: () => invoke<EnterpriseTarget>("read_enterprise_target"),
  onChange: (changed) => listen(ENTERPRISE_CHANGED_EVENT, () => changed()),
};

export function startEnterpriseWatch(
  onFirstRead: () => void,
  deps: EnterpriseWatchDeps = defaultDeps,
): { stop: () => void; latest: () => unknown } {
  let latest: unknown = null;
  let firstRead = true;
  let stopped = false;
  // A change that comes while a read runs is read once more after it, so the
  // last change is never missed and reads never pile up.
  let reading = false;
  let changedMeanwhile = false;

  const readOnce = async () => {
    try {
      logger.verbose("Loading enterprise target");
      const [path, text] = await deps.read();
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
  };
  const read = () => {
    if (stopped) return;
    if (reading) {
      changedMeanwhile = true;
      return;
    }
    reading = true;
    void readOnce().finally(() => {
      reading = false;
      if (!changedMeanwhile) return;
      changedMeanwhile = false;
      read();
    });
  };

  // The first read waits for the subscription, so a change made in between
  // is not lost.
  const subscription = deps.onChange(read).catch((error: unknown) => {
    logger.warning(`Failed to watch the enterprise target: ${errorText(error)}`);
    return null;
  });
  void subscription.then(read);
  return {
    stop: () => {
      stopped = true;
      void subscription.then((unlisten) => unlisten?.());
    },
    latest: () => latest,
  };
}
