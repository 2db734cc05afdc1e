// The editor window a capture opens, as the scenarios and benchmarks see it over DevTools.
import { PAGE_ORIGIN, waitFor } from './ravo.mjs';

export const EDITOR_URL = `${PAGE_ORIGIN}editor?path=`;

/** The editor page showing `file`, once the capture is painted in it; resolves with its target. */
export async function waitForEditorPainted(app, file, { timeoutMs = 30000 } = {}) {
  return waitFor(`an editor painting ${file}`, async () => {
    const target = (await app.pageTargets()).find(
      (t) => t.url.startsWith(EDITOR_URL) && new URL(t.url).searchParams.get('path') === file,
    );
    if (!target) return null;
    const page = await app.connect(target);
    try {
      return (await page.evaluate(`performance.getEntriesByName('editor-painted').length > 0`)) && target;
    } finally {
      await page.close().catch(() => {});
    }
  }, { timeoutMs, intervalMs: 100 });
}
