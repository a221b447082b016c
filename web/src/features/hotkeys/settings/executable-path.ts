// The running executable's absolute path, for the lines a compositor runs.
// Undefined until the native side answered; "lorvo" (the name on the PATH of
// an installed copy) when it could not tell.
import { useEffect, useState } from "react";
import { invoke, logger } from "../../../bridge";
import { errorText } from "../../../core/snackbar";

export const INSTALLED_COMMAND = "lorvo";

export function useExecutablePath(): string | undefined {
  const [path, setPath] = useState<string | undefined>(undefined);
  useEffect(() => {
    let live = true;
    invoke<string>("get_executable_path")
      .then(
        (reply) => (typeof reply === "string" && reply.startsWith("/") ? reply : INSTALLED_COMMAND),
        (error: unknown) => {
          logger.warning(`Failed to read the executable's path: ${errorText(error)}`);
          return INSTALLED_COMMAND;
        },
      )
      .then((shown) => live && setPath(shown));
    return () => {
      live = false;
    };
  }, []);
  return path;
}
