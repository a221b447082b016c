// Writing styles ("tones"): the built-in styles merged with the user's
// stored ones. Built-in styles never reach the native side: they are answered
// from the catalogue, and writing or deleting one is refused before any call.
// The catalogue of built-in styles belongs to the styles feature, which hands
// it over with `registerBuiltInTones`.
import { invoke, logger } from "../bridge";
import { errorText } from "../core/snackbar";
import { formatMessage } from "../i18n";
import { integer, rawList, textOr, type Raw } from "./convert";

export interface Tone {
  id: string;
  name: string;
  promptTemplate: string;
  isSystem: boolean;
  // Milliseconds since the epoch; 0 for built-in styles.
  createdAt: number;
  sortOrder: number;
  description?: string;
  shouldDisablePostProcessing?: boolean;
  isDeprecated?: boolean;
}

export const SYSTEM_TONE_MODIFY = {
  id: "system_tones_cannot_be_modified",
  defaultMessage: "System tones cannot be modified.",
};
export const SYSTEM_TONE_DELETE = {
  id: "system_tones_cannot_be_deleted",
  defaultMessage: "System tones cannot be deleted.",
};

let builtInTones: () => Tone[] = () => [];

// The styles feature registers its catalogue of built-in (and retired)
// styles here once at start.
export function registerBuiltInTones(provider: () => Tone[]): void {
  builtInTones = provider;
}

function builtInTone(id: string): Tone | undefined {
  return builtInTones().find((tone) => tone.id === id);
}

export function toneFromReply(raw: Raw): Tone {
  return {
    id: textOr(raw.id, ""),
    name: textOr(raw.name, ""),
    promptTemplate: textOr(raw.promptTemplate, ""),
    isSystem: false,
    createdAt: integer(raw.createdAt, 0),
    sortOrder: integer(raw.sortOrder, 0),
  };
}

export function toneToWritten(tone: Tone): Raw {
  return {
    id: tone.id,
    name: tone.name,
    promptTemplate: tone.promptTemplate,
    createdAt: Math.trunc(tone.createdAt),
    sortOrder: Math.trunc(tone.sortOrder),
  };
}

// Built-in styles first, then the stored ones whose id no built-in style
// uses, all by sort order (a stable sort keeps that order within one value).
export function mergeTones(builtIn: Tone[], stored: Tone[]): Tone[] {
  const builtInIds = new Set(builtIn.map((tone) => tone.id));
  return [...builtIn, ...stored.filter((tone) => !builtInIds.has(tone.id))].sort((a, b) => a.sortOrder - b.sortOrder);
}

export const toneRepository = {
  async listTones(): Promise<Tone[]> {
    const builtIn = builtInTones();
    try {
      return mergeTones(builtIn, rawList(await invoke("tone_list")).map(toneFromReply));
    } catch (error) {
      logger.warning(`Failed to load user-defined styles, falling back to built-in styles: ${errorText(error)}`);
      return mergeTones(builtIn, []);
    }
  },
  async getTone(id: string): Promise<Tone | null> {
    const builtIn = builtInTone(id);
    if (builtIn) return builtIn;
    const reply = await invoke<Raw | null>("tone_get", { id });
    return reply ? toneFromReply(reply) : null;
  },
  async upsertTone(tone: Tone): Promise<Tone> {
    if (tone.isSystem) throw new Error(formatMessage(SYSTEM_TONE_MODIFY));
    return toneFromReply(await invoke<Raw>("tone_upsert", { tone: toneToWritten(tone) }));
  },
  async deleteTone(id: string): Promise<void> {
    if (builtInTone(id)) throw new Error(formatMessage(SYSTEM_TONE_DELETE));
    await invoke("tone_delete", { id });
  },
};
