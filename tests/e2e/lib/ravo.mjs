// Starts the real ravo program in a fresh X display with a throw-away home, and talks to its
// pages over the DevTools protocol: evaluate in a page, and call the page's bridge exactly as
// the web UI does (invoke/service + replied).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, readFile, rm } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import CDP from 'chrome-remote-interface';

export const PAGE_ORIGIN = 'ravo://app/';

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The caller's own FFmpeg address or digest wins over the mirror's, and the two are never mixed.
function ffmpegDownloadEnv(devServerOutput, extraEnv) {
  if (devServerOutput === undefined) return {};
  const names = ['RAVO_FFMPEG_URL', 'RAVO_FFMPEG_SHA256'];
  const given = Object.fromEntries(
    names.flatMap((name) => {
      const value = extraEnv[name] ?? process.env[name];
      return value === undefined ? [] : [[name, value]];
    }),
  );
  if (Object.keys(given).length > 0) return given;
  return ffmpegMirrorEnv(devServerOutput);
}

export async function waitFor(what, probe, { timeoutMs = 60000, intervalMs = 200 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

// The FFmpeg mirror's address and digest as the development service prints them at start
// ("FFmpeg mirror: <url>", "FFmpeg mirror SHA-256: <hex>"), as the program's variables; empty
// when the service has no mirror. The program refuses a download whose digest it was not given.
export function ffmpegMirrorEnv(devServerOutput = '') {
  const url = devServerOutput.match(/^FFmpeg mirror: (http\S+)$/m)?.[1];
  const sha256 = devServerOutput.match(/^FFmpeg mirror SHA-256: ([0-9a-f]{64})$/m)?.[1];
  return url && sha256 ? { RAVO_FFMPEG_URL: url, RAVO_FFMPEG_SHA256: sha256 } : {};
}

export class RavoApp {
  // `tray` runs a tray host in the display; `env` adds to or overrides the program's variables;
  // `home` starts the program again on the home of an earlier run (stopped with `keepHome`).
  // `size` ("WxH") sets the display's size (1920x1080 unless given).
  // `devServerOutput` (what the development service printed) points the program's FFmpeg
  // download at that service's mirror, unless `env` or this process sets RAVO_FFMPEG_URL or
  // RAVO_FFMPEG_SHA256.
  // `runAs` ({ uid, gid }) runs the program as that user, on a home given to them; a variable
  // set to undefined in `env` is left out (QTWEBENGINE_DISABLE_SANDBOX, RAVO_UI_DIR).
  // `wayland` (true, or an array of scripts/with-wayland options) runs the program in a
  // headless Wayland session instead of an X display; its home is then the session's own.
  static async start({ ravo, sourceDir, uiDir, tray = false, env: extraEnv = {}, home: earlierHome, size, devServerOutput, runAs, wayland }) {
    if (wayland) return RavoApp.#startInWayland({ ravo, sourceDir, uiDir, env: extraEnv, options: wayland === true ? [] : wayland });
    const home = earlierHome ?? (await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-')));
    const runtimeDir = path.join(home, 'runtime');
    await mkdir(runtimeDir, { mode: 0o700, recursive: true });
    if (runAs) execFileSync('chown', ['-R', `${runAs.uid}:${runAs.gid}`, home]);
    const port = await freePort();
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_RUNTIME_DIR: runtimeDir,
      RAVO_UI_DIR: uiDir,
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      ...ffmpegDownloadEnv(devServerOutput, extraEnv),
      ...extraEnv,
    };
    for (const [name, value] of Object.entries(env)) if (value === undefined) delete env[name];
    const asUser = runAs ? ['setpriv', `--reuid=${runAs.uid}`, `--regid=${runAs.gid}`, '--clear-groups', '--'] : [];
    // The shell line reports the display it was given, then becomes ravo.
    const child = spawn(
      path.join(sourceDir, 'scripts', 'with-display'),
      [...(size ? ['--size', size] : []), ...(tray ? ['--tray'] : []), '--', '/bin/sh', '-c', 'echo "E2E_DISPLAY=$DISPLAY" >&2; exec "$@"', 'sh', ...asUser, ravo],
      { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const app = new RavoApp(child, home, port);
    app.program = ravo;
    app.env = env;
    app.asUser = asUser;
    await app.#waitForDisplay();
    return app;
  }

  static async #startInWayland({ ravo, sourceDir, uiDir, env: extraEnv, options }) {
    const port = await freePort();
    const env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      RAVO_UI_DIR: uiDir,
      QT_QPA_PLATFORM: 'wayland',
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      QTWEBENGINE_CHROMIUM_FLAGS: '--disable-gpu',
      ...extraEnv,
    };
    const child = spawn(
      path.join(sourceDir, 'scripts', 'with-wayland'),
      [...options, '--', '/bin/sh', '-c', 'echo "E2E_HOME=$HOME E2E_SESSION=$RAVO_SESSION_DIR E2E_DISPLAY=$WAYLAND_DISPLAY" >&2; exec "$0"', ravo],
      { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const app = new RavoApp(child, null, port);
    await app.#waitForDisplay();
    app.home = app.output.match(/E2E_HOME=(\S+)/)[1];
    app.session = app.output.match(/E2E_SESSION=(\S+)/)[1];
    return app;
  }

  constructor(child, home, port) {
    this.child = child;
    this.home = home;
    this.port = port;
    this.output = '';
    this.exited = null;
    this.display = null;
    child.stdout.on('data', (chunk) => (this.output += chunk));
    child.stderr.on('data', (chunk) => (this.output += chunk));
    child.on('exit', (code, signal) => (this.exited = { code, signal }));
  }

  get configPath() {
    return path.join(this.home, '.config', 'ravo', 'config.json');
  }

  get logPath() {
    return path.join(this.home, '.local', 'share', 'app.ravo.desktop', 'logs', 'ravo.log');
  }

  async log() {
    return readFile(this.logPath, 'utf8').catch(() => '');
  }

  #checkAlive() {
    if (this.exited) {
      throw new Error(`ravo exited early (${JSON.stringify(this.exited)}):\n${this.output}`);
    }
  }

  async #waitForDisplay() {
    this.display = await waitFor('the X display', () => {
      this.#checkAlive();
      return this.output.match(/E2E_DISPLAY=(:\d+|wayland-\d+)/)?.[1];
    });
  }

  async pageTargets() {
    const response = await fetch(`http://127.0.0.1:${this.port}/json/list`);
    return (await response.json()).filter((t) => t.type === 'page');
  }

  // The DevTools target of the first page whose URL passes `accept`.
  async waitForPage(accept = (url) => url.startsWith(PAGE_ORIGIN), timeoutMs = 60000) {
    return waitFor(
      'a ravo page on the DevTools endpoint',
      async () => {
        this.#checkAlive();
        return (await this.pageTargets()).find((t) => accept(t.url));
      },
      { timeoutMs },
    );
  }

  // The page can be listed as soon as its document commits, a moment before the bridge script
  // has run in it; on a busy machine a first call could then find no window.ravoBridge. So the
  // session is handed over once the bridge is there (or after 10 s, for pages without one).
  async connect(target) {
    const client = await CDP({ host: '127.0.0.1', port: this.port, target: target.id });
    const session = new PageSession(client);
    await waitFor(
      'the page bridge',
      async () => (await session.evaluate("typeof window.ravoBridge !== 'undefined'").catch(() => false)) || null,
      { timeoutMs: 10000 },
    ).catch(() => {});
    return session;
  }

  // Another start of `program` (the same program unless given) in the same session: same
  // user, home, runtime folder and display. Resolves with { code, stdout, stderr }.
  runAgain(args, { program, timeoutMs = 60000 } = {}) {
    const command = [...this.asUser, program ?? this.program, ...args];
    return new Promise((resolve, reject) => {
      const child = spawn(command[0], command.slice(1), {
        env: { ...this.env, DISPLAY: this.display },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (chunk) => (stdout += chunk));
      child.stderr.on('data', (chunk) => (stderr += chunk));
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error(`ravo ${args.join(' ')} did not end within ${timeoutMs} ms:\n${stdout}\n${stderr}`));
      }, timeoutMs);
      child.on('error', reject);
      child.on('exit', (code, signal) => {
        clearTimeout(timer);
        resolve({ code, signal, stdout, stderr });
      });
    });
  }

  // Runs an X11 client (xprop, xwininfo, xdotool) against the app's display.
  x11(program, args) {
    return execFileSync(program, args, { env: { ...process.env, DISPLAY: this.display }, encoding: 'utf8' });
  }

  // `keepHome` leaves the home folder for a later run; that run's stop removes it.
  async stop({ keepHome = false } = {}) {
    if (!this.exited) {
      // The whole group: with-display, Xvfb, ravo and its WebEngine helpers.
      try {
        process.kill(-this.child.pid, 'SIGTERM');
      } catch {}
      const deadline = Date.now() + 10000;
      while (!this.exited && Date.now() < deadline) await sleep(100);
      if (!this.exited) {
        try {
          process.kill(-this.child.pid, 'SIGKILL');
        } catch {}
      }
    }
    if (!keepHome) await rm(this.home, { recursive: true, force: true });
  }
}

// The page's own calls count from 1 and their replies come on the same signal: the test's calls
// count from far above, so that a reply to one of the page's is never taken for the test's.
let nextCallId = 1_000_000_000;

export class PageSession {
  constructor(client) {
    this.client = client;
  }

  async evaluate(expression) {
    const { result, exceptionDetails } = await this.client.Runtime.evaluate({
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      const text = exceptionDetails.exception?.description ?? exceptionDetails.text;
      throw new Error(`page threw: ${text}`);
    }
    return result.value;
  }

  // One call through the page's bridge. `args` is an object (sent as its JSON text) or a raw
  // string sent as is. Resolves with { ok, json, value, replies } where `replies` counts the
  // answers seen for this call id within `settleMs` after the first one.
  async bridgeCall(kind, name, args = {}, { settleMs = 0 } = {}) {
    const callId = nextCallId++;
    const argsJson = typeof args === 'string' ? args : JSON.stringify(args);
    const reply = await this.evaluate(`(async () => {
      const bridge = await window.ravoBridge;
      return await new Promise((resolve, reject) => {
        let first = null;
        let replies = 0;
        const timer = setTimeout(() => reject(new Error('no reply to call ${callId}')), 20000);
        const onReply = (callId, ok, json) => {
          if (callId !== ${callId}) return;
          replies += 1;
          if (first) return;
          first = { ok, json };
          clearTimeout(timer);
          setTimeout(() => {
            bridge.replied.disconnect(onReply);
            resolve({ ...first, replies });
          }, ${settleMs});
        };
        bridge.replied.connect(onReply);
        bridge[${JSON.stringify(kind)}](${callId}, ${JSON.stringify(name)}, ${JSON.stringify(argsJson)});
      });
    })()`);
    return { ...reply, value: JSON.parse(reply.json) };
  }

  invoke(command, args, options) {
    return this.bridgeCall('invoke', command, args, options);
  }

  service(name, args, options) {
    return this.bridgeCall('service', name, args, options);
  }

  async close() {
    await this.client.close();
  }
}
