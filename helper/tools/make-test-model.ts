// Command line: make-test-model <shape> <path> [seed]; shapes are small,
// large-v3-small and tiny (see test-model.ts).
import { SHAPES, writeTestModel } from "./test-model.js";

const [shapeName, path, seed] = process.argv.slice(2);
const shape = shapeName ? SHAPES[shapeName] : undefined;
if (!shape || !path) {
  process.stderr.write(`usage: make-test-model <${Object.keys(SHAPES).join("|")}> <path> [seed]\n`);
  process.exit(2);
}
writeTestModel(path, shape, seed ? Number(seed) : 1);
