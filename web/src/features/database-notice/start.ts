// Tells the user once, when the main window starts, that the database was
// damaged and a backup was put in its place: the time of the backup (the
// dictations after it are gone) and where the damaged file was kept. The
// native side hands the record out only once.
import { invoke, logger } from "../../bridge";
import { errorText, showSnackbar } from "../../core/snackbar";
import { formatMessage } from "../../i18n";
import type { AppStore } from "../../state/store";

export interface RestoreNotice {
  backupPath: string;
  backupTakenAt: number;
  archivePath: string;
  restoredAt: number;
}

export const RESTORE_NOTICE_MS = 30_000;

export const RESTORED_FROM_BACKUP = {
  id: "the_database_was_damaged_so_razuva_restored_the_backup_from",
  defaultMessage:
    "The database was damaged, so Lorvo restored the backup from {backupTime, date, medium} {backupTime, time, short}. Dictations made after that are missing. The damaged file was kept at {archivePath}.",
};

export function restoreNoticeText(notice: RestoreNotice): string {
  return formatMessage(RESTORED_FROM_BACKUP, {
    backupTime: new Date(notice.backupTakenAt),
    archivePath: notice.archivePath,
  });
}

export function isRestoreNotice(value: unknown): value is RestoreNotice {
  if (!value || typeof value !== "object") return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.backupPath === "string" &&
    typeof v.backupTakenAt === "number" &&
    typeof v.archivePath === "string" &&
    typeof v.restoredAt === "number"
  );
}

export async function showRestoreNotice(store: AppStore): Promise<boolean> {
  const notice = await invoke<unknown>("take_database_restore_notice");
  if (!isRestoreNotice(notice)) return false;
  showSnackbar(store, restoreNoticeText(notice), { mode: "info", duration: RESTORE_NOTICE_MS });
  return true;
}

export function startDatabaseRestoreNotice(store: AppStore): () => void {
  showRestoreNotice(store).catch((error) =>
    logger.warning(`Failed to read the database restore notice: ${errorText(error)}`),
  );
  return () => undefined;
}
