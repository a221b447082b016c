// Overlay window commands for unit tests: each conceal and reveal is
// recorded as "conceal:N" or "reveal:N"; reveals answer from `answers` in
// turn, the last one for ever.
import type { OverlayWindowCommands, RevealState } from "../features/overlay-window/reveal";

export function recordingCommands(...answers: RevealState[]): { calls: string[]; commands: OverlayWindowCommands } {
  const calls: string[] = [];
  const queue = answers.length > 0 ? answers : (["shown"] as RevealState[]);
  const commands: OverlayWindowCommands = {
    conceal: async (n) => void calls.push(`conceal:${n}`),
    reveal: async (n) => {
      calls.push(`reveal:${n}`);
      return queue.length > 1 ? queue.shift()! : queue[0];
    },
  };
  return { calls, commands };
}
