// Cold start: from running the program to its tray icon docked in the tray host and its main
// page loaded (the page's load event), each run in a fresh Xvfb with a new home. Compares the
// programs given (for example the installed /usr/bin/ravo and the build's). Prints medians.
//   node cold_start.mjs <source dir> [--runs N] <program>...
// A program with no RAVO_UI_DIR finds its own UI: the installed one under /usr/share/ravo/ui,
// the build's in the source tree.
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { PAGE_ORIGIN, RavoApp, waitFor } from '../../tests/e2e/lib/ravo.mjs';
import { trayIcon } from '../../tests/e2e/lib/desktop.mjs';

const [sourceDir, ...rest] = process.argv.slice(2);
const runsAt = rest.indexOf('--runs');
const runs = runsAt >= 0 ? Number(rest[runsAt + 1]) : 7;
const programs = rest.filter((_, i) => runsAt < 0 || (i !== runsAt && i !== runsAt + 1));
if (!sourceDir || programs.length === 0) {
  console.error('usage: node cold_start.mjs <source dir> [--runs N] <program>...');
  process.exit(2);
}
const median = (values) => {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const scratch = await mkdtemp(path.join(os.tmpdir(), 'ravo-cold-'));
const results = [];
try {
  for (const program of programs) {
    // Says when it hands over to the program, in epoch milliseconds.
    const wrapper = path.join(scratch, `start-${results.length}.sh`);
    await writeFile(wrapper, `#!/bin/sh\necho "COLD_T0=$(date +%s%3N)" >&2\nexec "${program}" "$@"\n`);
    await chmod(wrapper, 0o755);
    const row = { program, tray: [], page: [] };
    for (let i = 0; i <= runs; i += 1) {
      const app = await RavoApp.start({ ravo: wrapper, sourceDir, uiDir: undefined, tray: true, env: { RAVO_UI_DIR: undefined } });
      try {
        const t0 = Number(await waitFor('the start mark', () => app.output.match(/COLD_T0=(\d+)/)?.[1], { intervalMs: 5 }));
        const trayAt = await waitFor('the tray icon', () => trayIcon(app) && Date.now(), { timeoutMs: 30000, intervalMs: 10 });
        const page = await app.connect(await app.waitForPage((url) => url === PAGE_ORIGIN));
        const loaded = await waitFor('the main page loaded', () => page.evaluate('performance.timing.loadEventEnd'), {
          intervalMs: 20,
        });
        await page.close();
        if (i > 0) {
          row.tray.push(trayAt - t0);
          row.page.push(loaded - t0);
        }
      } finally {
        await app.stop();
      }
    }
    results.push(row);
  }
} finally {
  await rm(scratch, { recursive: true, force: true });
}
console.log(`\ncold start, medians of ${runs} runs after one warm-up\n`);
console.log('| program | tray icon docked | main page loaded | both |');
console.log('|---|---|---|---|');
for (const row of results) {
  const both = row.tray.map((t, i) => Math.max(t, row.page[i]));
  console.log(`| ${row.program} | ${Math.round(median(row.tray))} ms | ${Math.round(median(row.page))} ms | ${Math.round(median(both))} ms |`);
}
