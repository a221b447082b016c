import { describe, expect, it } from "vitest";
import { captureStep, fieldDisplay, startCapture } from "./capture";

// Feeds the held-key lists one by one, as "keys_held" would, and reports the
// saved values, the step at which the capture ended and the final combo.
function run(valueAtFocus: string[], events: string[][]) {
  let state = startCapture(valueAtFocus);
  const commits: string[][] = [];
  let endedAt: number | null = null;
  for (const [index, held] of events.entries()) {
    const step = captureStep(state, held);
    state = step.state;
    if (step.commit) commits.push(step.commit);
    if (step.end) {
      endedAt = index;
      break;
    }
  }
  return { commits, endedAt, combo: state.combo };
}

describe("captureStep", () => {
  it.each([
    {
      name: "Control, then K, then releasing K records Control + K",
      focus: ["ControlLeft", "Space"],
      events: [["ControlLeft"], ["ControlLeft", "KeyK"], ["ControlLeft"]],
      commits: [["ControlLeft", "KeyK"]],
      endedAt: 2,
      combo: ["ControlLeft", "KeyK"],
    },
    {
      name: "keys pressed one after another grow an empty combo until the first release",
      focus: [],
      events: [["ControlLeft"], ["AltLeft", "ControlLeft"], ["AltLeft", "ControlLeft", "KeyD"], ["AltLeft", "ControlLeft"], []],
      commits: [["ControlLeft"], ["AltLeft", "ControlLeft"], ["AltLeft", "ControlLeft", "KeyD"]],
      endedAt: 3,
      combo: ["AltLeft", "ControlLeft", "KeyD"],
    },
    {
      name: "Escape alone ends the capture and keeps the old combo",
      focus: ["ControlLeft", "Space"],
      events: [["Escape"]],
      commits: [],
      endedAt: 0,
      combo: ["ControlLeft", "Space"],
    },
    {
      name: "no keys held changes nothing and keeps recording",
      focus: ["KeyA"],
      events: [[], []],
      commits: [],
      endedAt: null,
      combo: ["KeyA"],
    },
    {
      name: "holding part of the current combo and letting go keeps it",
      focus: ["ControlLeft", "Space"],
      events: [["ControlLeft"], []],
      commits: [],
      endedAt: 1,
      combo: ["ControlLeft", "Space"],
    },
    {
      name: "another key of the same count replaces the combo",
      focus: ["KeyA"],
      events: [["KeyB"]],
      commits: [["KeyB"]],
      endedAt: null,
      combo: ["KeyB"],
    },
    {
      name: "repeated names count once, ignoring letter case",
      focus: [],
      events: [["ControlLeft", "controlleft"], ["ControlLeft", "CONTROLLEFT", "KeyK"], ["ControlLeft", "KeyK"]],
      commits: [["ControlLeft"], ["ControlLeft", "KeyK"]],
      endedAt: null,
      combo: ["ControlLeft", "KeyK"],
    },
    {
      name: "Escape as part of a longer combo is recorded",
      focus: [],
      events: [["ControlLeft"], ["ControlLeft", "Escape"]],
      commits: [["ControlLeft"], ["ControlLeft", "Escape"]],
      endedAt: null,
      combo: ["ControlLeft", "Escape"],
    },
  ])("$name", ({ focus, events, commits, endedAt, combo }) => {
    expect(run(focus, events)).toEqual({ commits, endedAt, combo });
  });
});

describe("fieldDisplay", () => {
  const recording = startCapture(["ControlLeft", "Space"]);
  const captured = captureStep(recording, ["ControlLeft"]).state;
  it.each([
    { name: "recording before any key", capture: recording, value: ["ControlLeft", "Space"], shown: { kind: "recording" } },
    { name: "keys held while recording", capture: captured, value: ["ControlLeft", "Space"], shown: { kind: "combo", label: "Ctrl + Space" } },
    { name: "not recording", capture: null, value: ["MetaLeft", "ShiftRight", "KeyD"], shown: { kind: "combo", label: "⊞ + Shift + D" } },
    { name: "an empty combo", capture: null, value: [], shown: { kind: "unset" } },
  ])("$name", ({ capture, value, shown }) => {
    expect(fieldDisplay(capture, value, "linux")).toEqual(shown);
  });
});
