// The updater's failures as the user reads them. The native updater answers
// fixed English texts (a refused signature, a folder it cannot write, a
// failed download, a manifest it cannot read); each kind maps to one
// catalogue sentence that says what happened and what to do. The raw text
// stays in the state for the log and the "Details" disclosure.
import { formatMessage, messageId, type MessageDescriptor } from "../../i18n";

const m = (defaultMessage: string): MessageDescriptor => ({ id: messageId(defaultMessage), defaultMessage });

export const UPDATE_FAILURE = {
  unverified: m("The update could not be verified as a genuine release, so it was not installed. Your current version keeps working; try again later."),
  noKey: m("This build of Lorvo cannot install updates by itself. Download the new version from the project's website."),
  notWritable: m("Lorvo could not replace its program file because its folder cannot be written to. Update it the way you installed it, or move Lorvo to a folder you own."),
  download: m("The update could not be downloaded. Check your internet connection, then try again."),
  manifest: m("The update server sent a release description Lorvo cannot read. Try again later."),
  other: m("The update could not be installed. Try again later."),
} as const;

export type UpdateFailureKind = keyof typeof UPDATE_FAILURE;

const KINDS: [RegExp, UpdateFailureKind][] = [
  [/no public key configured/i, "noKey"],
  [/signature|signed with another key|public key|hash the update/i, "unverified"],
  [/failed to (replace|create the update file|write the update file|make the update file|flush the update file|close the update file|find the running executable)|read-only|permission denied|os error/i, "notWritable"],
  [/manifest/i, "manifest"],
  [/download request failed|request to .* failed|no update endpoint answered|larger than|https only|http transfer|endpoints set/i, "download"],
];

export function updateFailureKind(raw: string): UpdateFailureKind {
  return KINDS.find(([pattern]) => pattern.test(raw))?.[1] ?? "other";
}

export function updateFailureText(raw: string): string {
  return formatMessage(UPDATE_FAILURE[updateFailureKind(raw)]);
}
