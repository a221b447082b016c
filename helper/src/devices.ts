// The processing devices a helper offers: the CPU helper has one ("cpu");
// the GPU helper has the machine's Vulkan adapters, the software renderer
// only when there is no other, numbered "gpu:0", "gpu:1", ... in the order
// the Vulkan loader lists them.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { availableParallelism } from "node:os";

export interface Device {
  id: string;
  name: string;
  kind: "cpu" | "gpu";
  // The adapter's place in the Vulkan loader's list (GGML_VK_VISIBLE_DEVICES).
  vulkanIndex?: number;
  software?: boolean;
  threads?: number;
}

export function cpuName(): string {
  try {
    const line = readFileSync("/proc/cpuinfo", "utf8")
      .split("\n")
      .find((l) => l.startsWith("model name"));
    const name = line?.split(":")[1]?.trim();
    if (name) return name;
  } catch {
    // fall through to the plain name
  }
  return "CPU";
}

// Threads for one engine call: TRANSCRIPTION_HELPER_THREADS, else the cores
// this process may use up to four (whisper.cpp gains little past that).
export function engineThreads(): number {
  const configured = Number(process.env.TRANSCRIPTION_HELPER_THREADS);
  if (Number.isInteger(configured) && configured > 0) return configured;
  return Math.max(1, Math.min(4, availableParallelism()));
}

export function cpuDevices(): Device[] {
  return [{ id: "cpu", name: cpuName(), kind: "cpu", threads: engineThreads() }];
}

interface Adapter {
  name: string;
  deviceType: string;
}

// Runs the adapter-listing program (it prints one JSON array); a driver that
// crashes or hangs there cannot take the helper with it.
export function vulkanAdapters(program: string): Adapter[] {
  const out = execFileSync(program, [], { encoding: "utf8", timeout: 10_000, stdio: ["ignore", "pipe", "ignore"] });
  const line = out.split("\n").find((l) => l.trim().startsWith("["));
  if (!line) throw new Error("the Vulkan adapter list could not be read");
  return JSON.parse(line) as Adapter[];
}

export function gpuDevices(adapters: Adapter[]): Device[] {
  const indexed = adapters.map((adapter, vulkanIndex) => ({ adapter, vulkanIndex }));
  const hardware = indexed.filter((a) => a.adapter.deviceType !== "Cpu");
  const chosen = hardware.length > 0 ? hardware : indexed;
  return chosen.map(({ adapter, vulkanIndex }, n) => ({
    id: `gpu:${n}`,
    name: adapter.name,
    kind: "gpu",
    vulkanIndex,
    software: adapter.deviceType === "Cpu",
  }));
}

export function displayName(device: Device): string {
  return `${device.kind === "gpu" ? "GPU" : "CPU"} • ${device.name}`;
}
