// "Open logs": the application's log folder, shown in the file manager.
import { BaseDirectory, logger, opener, path } from "../../bridge";
import { errorText } from "../../core/snackbar";

export async function openLogFolder(): Promise<void> {
  try {
    const folder = await path.resolveDirectory(BaseDirectory.AppLog);
    await opener.revealItemInDir(folder);
  } catch (error) {
    logger.warning(`Could not open the log folder: ${errorText(error)}`);
  }
}
