// Command line: make-test-model <shape> <path> [seed] [manifest]; shapes are
// small, large-v3-small and tiny (see test-model.ts). With a manifest path,
// it also writes a manifest that pins the model under every model's name.
import { writeFileSync } from "node:fs";
import { SHAPES, testManifest, writeTestModel } from "./test-model.js";

const [shapeName, path, seed, manifest] = process.argv.slice(2);
const shape = shapeName ? SHAPES[shapeName] : undefined;
if (!shape || !path) {
  process.stderr.write(`usage: make-test-model <${Object.keys(SHAPES).join("|")}> <path> [seed] [manifest]\n`);
  process.exit(2);
}
writeTestModel(path, shape, seed ? Number(seed) : 1);
if (manifest) writeFileSync(manifest, JSON.stringify(testManifest(() => path)));
