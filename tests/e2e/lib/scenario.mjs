// What every scenario script takes from its command line:
//   node <scenario>.test.mjs <path of ravo> <source dir>
import { existsSync } from 'node:fs';
import path from 'node:path';

/** The program and the source folder given; without them the usage is printed and it exits 2. */
export function scenarioArgs() {
  const [ravo, sourceDir] = process.argv.slice(2);
  if (!ravo || !sourceDir) {
    console.error(`usage: node ${path.basename(process.argv[1])} <path of ravo> <source dir>`);
    process.exit(2);
  }
  return { ravo, sourceDir };
}

/** Ends the scenario as skipped (exit status 77), saying why. */
export function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(77);
}

/** The built web UI's folder; the scenario is skipped when the UI has not been built. */
export function builtUi(sourceDir) {
  const uiDir = path.join(sourceDir, 'ui', 'dist');
  if (!existsSync(path.join(uiDir, 'index.html'))) {
    skip(`${uiDir}/index.html does not exist; build the UI first (cd ui && npm run build)`);
  }
  return uiDir;
}
