// The application's version as the framework reports it, asked once per
// opening of a dialog; null until it answers (or when it cannot).
import { useEffect, useState } from "react";
import { app, logger } from "../../bridge";
import { errorText } from "../../core/snackbar";

export function useAppVersion(active: boolean): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    if (!active) return;
    let live = true;
    app
      .getVersion()
      .then((value) => live && setVersion(value))
      .catch((error) => logger.warning(`Could not read the application version: ${errorText(error)}`));
    return () => {
      live = false;
    };
  }, [active]);
  return version;
}
