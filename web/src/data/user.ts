// The local user: its conversions between the interface's form and the
// commands' form, the default local user, and the repository calls. There is
// one local user; every record names it. The preferences live beside it in
// preferences-repo.ts and are re-exported here for the callers that read
// both.
import { invoke } from "../bridge";
import { LOCAL_USER_ID, flag, integer, text, type Raw } from "./convert";

export { LOCAL_USER_ID } from "./convert";
export * from "./preferences-repo";

export interface User {
  id: string;
  name: string;
  bio: string | null;
  company: string | null;
  title: string | null;
  onboarded: boolean;
  preferredMicrophone: string | null;
  preferredLanguage: string | null;
  wordsThisMonth: number;
  wordsThisMonthMonth: string | null;
  wordsTotal: number;
  playInteractionChime: boolean;
  hasFinishedTutorial: boolean;
  hasMigratedPreferredMicrophone: boolean;
  cohort: string | null;
  stylingMode: string | null;
  selectedToneId: string | null;
  activeToneIds: string[] | null;
  streak?: number;
  streakRecordedAt?: string;
  referralSource?: string;
}

function toneIds(value: unknown): string[] | null {
  if (Array.isArray(value)) return value.filter((id): id is string => typeof id === "string");
  if (typeof value !== "string") return null;
  try {
    const parsed: unknown = JSON.parse(value);
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : null;
  } catch {
    return null;
  }
}

export function defaultLocalUser(): User {
  return userFromReply({
    id: LOCAL_USER_ID,
    name: "",
    onboarded: true,
    playInteractionChime: true,
    hasFinishedTutorial: true,
    wordsThisMonth: 0,
    wordsTotal: 0,
  });
}

export function userFromReply(raw: Raw): User {
  const user: User = {
    id: text(raw.id) ?? LOCAL_USER_ID,
    name: text(raw.name) ?? "",
    bio: text(raw.bio) || null,
    company: text(raw.company),
    title: text(raw.title),
    onboarded: flag(raw.onboarded, false),
    preferredMicrophone: text(raw.preferredMicrophone),
    preferredLanguage: text(raw.preferredLanguage),
    wordsThisMonth: integer(raw.wordsThisMonth, 0),
    wordsThisMonthMonth: text(raw.wordsThisMonthMonth),
    wordsTotal: integer(raw.wordsTotal, 0),
    playInteractionChime: flag(raw.playInteractionChime, true),
    hasFinishedTutorial: flag(raw.hasFinishedTutorial, false),
    hasMigratedPreferredMicrophone: flag(raw.hasMigratedPreferredMicrophone, false),
    cohort: text(raw.cohort),
    stylingMode: text(raw.stylingMode),
    selectedToneId: text(raw.selectedToneId),
    activeToneIds: toneIds(raw.activeToneIds),
  };
  if (typeof raw.streak === "number") user.streak = Math.trunc(raw.streak);
  if (typeof raw.streakRecordedAt === "string") user.streakRecordedAt = raw.streakRecordedAt;
  if (typeof raw.referralSource === "string") user.referralSource = raw.referralSource;
  return user;
}

export function userToWritten(user: User): Raw {
  return {
    id: LOCAL_USER_ID,
    name: user.name,
    bio: user.bio ?? "",
    company: user.company ?? null,
    title: user.title ?? null,
    preferredMicrophone: user.preferredMicrophone ?? null,
    preferredLanguage: user.preferredLanguage ?? null,
    onboarded: user.onboarded,
    wordsThisMonth: user.wordsThisMonth,
    wordsThisMonthMonth: user.wordsThisMonthMonth ?? null,
    wordsTotal: user.wordsTotal,
    playInteractionChime: user.playInteractionChime,
    hasFinishedTutorial: user.hasFinishedTutorial,
    hasMigratedPreferredMicrophone: user.hasMigratedPreferredMicrophone,
    cohort: user.cohort ?? null,
    stylingMode: user.stylingMode ?? null,
    selectedToneId: user.selectedToneId ?? null,
    activeToneIds: user.activeToneIds ? JSON.stringify(user.activeToneIds) : null,
    streak: user.streak ?? null,
    streakRecordedAt: user.streakRecordedAt ?? null,
    referralSource: user.referralSource ?? null,
  };
}

export const userRepository = {
  async getMyUser(): Promise<User | null> {
    const reply = await invoke<Raw | null>("user_get_one", {});
    return reply ? userFromReply(reply) : null;
  },
  async setMyUser(user: User): Promise<User> {
    return userFromReply(await invoke<Raw>("user_set_one", { user: userToWritten(user) }));
  },
};
