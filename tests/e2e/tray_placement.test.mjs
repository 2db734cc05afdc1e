// Where a tray click puts the main window: inside the free area of the screen (what the panel
// leaves, as _NET_WORKAREA tells it), for a tray icon at each of the four corners of the screen,
// with the panel at the top and at the bottom. The tray host's panel is moved to each corner and
// its icon clicked with xdotool, as a user would.
//   node tray_placement.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { RavoApp, waitFor } from './lib/ravo.mjs';
import { scenarioArgs } from './lib/scenario.mjs';
import { clickAt, trayIcon, waitForMainMapped, waitForTrayIcon } from './lib/desktop.mjs';

const { ravo, sourceDir } = scenarioArgs();
const uiDir = path.join(sourceDir, 'tests', 'e2e', 'fixture-ui');
const SCREEN = { width: 1920, height: 1080 };
const PANEL = 24;
const WINDOW = { width: 660, height: 270 };

// The free area with the panel along the top or the bottom edge.
const AREAS = {
  top: { x: 0, y: PANEL, width: SCREEN.width, height: SCREEN.height - PANEL },
  bottom: { x: 0, y: 0, width: SCREEN.width, height: SCREEN.height - PANEL },
};

// Under the click, centred; above it when it does not fit below; then moved inside the area.
function expected(click, area) {
  const inside = (start, length, low, room) => Math.max(low, Math.min(start, low + room - length));
  let y = click.y + 5;
  if (y + WINDOW.height > area.y + area.height) y = click.y - 5 - WINDOW.height;
  return {
    x: inside(click.x - WINDOW.width / 2, WINDOW.width, area.x, area.width),
    y: inside(y, WINDOW.height, area.y, area.height),
  };
}

let app;

before(async () => {
  app = await RavoApp.start({ ravo, sourceDir, uiDir, tray: true, size: `${SCREEN.width}x${SCREEN.height}` });
  await app.waitForPage();
  await waitForTrayIcon(app);
});

after(async () => {
  if (app) {
    if (process.exitCode) console.error(`--- ravo output ---\n${app.output}\n--- ravo.log ---\n${await app.log()}`);
    await app.stop();
  }
});

function trayPanel() {
  const line = app.x11('xwininfo', ['-root', '-tree']).split('\n').find((l) => /"panel": \("panel" "trayer"\)/.test(l));
  const match = line.match(/(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
  return { id: line.trim().split(/\s/)[0], width: Number(match[1]), height: Number(match[2]) };
}

// What a window manager would publish for a panel that reserves that edge.
function setWorkArea(area) {
  app.x11('xprop', ['-root', '-f', '_NET_WORKAREA', '32c', '-set', '_NET_WORKAREA', `${area.x}, ${area.y}, ${area.width}, ${area.height}`]);
}

for (const edge of ['top', 'bottom']) {
  test(`with the panel at the ${edge}, the window stays inside the free area for icons at all four corners`, async () => {
    const area = AREAS[edge];
    setWorkArea(area);
    // Qt takes the new area from the property's change notice.
    await sleep(500);
    const panel = trayPanel();
    const corners = {
      'top left': [0, 0],
      'top right': [SCREEN.width - panel.width, 0],
      'bottom left': [0, SCREEN.height - panel.height],
      'bottom right': [SCREEN.width - panel.width, SCREEN.height - panel.height],
    };
    for (const [name, [x, y]] of Object.entries(corners)) {
      app.x11('xdotool', ['windowmove', panel.id, String(x), String(y)]);
      const icon = await waitFor(`the icon at the ${name}`, () => {
        const found = trayIcon(app);
        return found && Math.abs(found.x - x) < panel.width && Math.abs(found.y - y) < panel.height && found;
      });
      clickAt(app, icon.centre);
      const shown = await waitForMainMapped(app, true);
      const at = { x: shown.x, y: shown.y };
      assert.deepEqual(at, expected(icon.centre, area), `${edge} panel, icon at the ${name} (${icon.centre.x}, ${icon.centre.y})`);
      assert.ok(at.x >= area.x && at.x + shown.width <= area.x + area.width, `inside horizontally at the ${name}`);
      assert.ok(at.y >= area.y && at.y + shown.height <= area.y + area.height, `inside vertically at the ${name}`);
      clickAt(app, icon.centre);
      await waitForMainMapped(app, false);
    }
  });
}
