// `ravo upload FILE...` from a script against the development service: one link per line on
// standard output in the order given, status 1 with the reason on standard error for a file that
// is missing or not a regular file, "Not authenticated" while signed out. It runs in the calling
// process without a display or a running program. `--to` sends the files elsewhere for one run
// (a loopback FTP server here) and leaves the settings' choice alone.
//   node cli_upload.test.mjs <path of ravo> <source dir>
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { existsSync } from 'node:fs';
import { DEMO, Devserver, devserverProgram } from './lib/devserver.mjs';
import { scenarioArgs } from './lib/scenario.mjs';

const { ravo, sourceDir } = scenarioArgs();
const program = devserverProgram(ravo);

let home;
let server;
let env;

function run(args, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn(ravo, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
    child.stdin.end(input);
  });
}

before(async () => {
  home = await mkdtemp(path.join(os.tmpdir(), 'ravo-e2e-upload-'));
  server = new Devserver(program, path.join(home, 'service'));
  await server.listening();
  // No DISPLAY: uploads need none.
  env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    ...server.serviceEnv(),
  };
  for (const [name, bytes] of [['a.png', 'first file'], ['b c.txt', 'second file']]) {
    await writeFile(path.join(home, name), bytes);
  }
});

after(async () => {
  server?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

test('signed out: "Not authenticated" on standard error, status 1, nothing uploaded', async () => {
  const result = await run(['upload', path.join(home, 'a.png')]);
  assert.deepEqual(result, { code: 1, stdout: '', stderr: 'Not authenticated\n' });
});

test('signed in: one link per file, in order, recorded in the history', async () => {
  const login = await run(['--headless'], `${JSON.stringify({ id: 1, cmd: 'login', args: DEMO })}\n`);
  assert.match(login.stdout, /"success":true/);

  // A relative name is taken from the caller's folder.
  const result = await new Promise((resolve, reject) => {
    const child = spawn(ravo, ['upload', 'a.png', path.join(home, 'b c.txt')], { env, cwd: home });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, stdout, stderr }));
  });
  assert.equal(result.code, 0, result.stderr);
  assert.equal(result.stderr, '');
  const links = result.stdout.split('\n');
  assert.equal(links.pop(), '', 'every link ends its line');
  assert.equal(links.length, 2);
  for (const link of links) assert.ok(link.startsWith(`${server.base}/`), link);
  assert.notEqual(links[0], links[1]);

  const history = JSON.parse(await readFile(path.join(home, '.config', 'ravo', 'history.json'), 'utf8'));
  const records = (history.records ?? history).slice(0, 2);
  assert.deepEqual(records.map((r) => [r.file_path, r.link]), [
    [path.join(home, 'b c.txt'), links[1]],
    [path.join(home, 'a.png'), links[0]],
  ]);
});

test('a missing file or one that is not a regular file fails alone: status 1, the others still go', async () => {
  const fifo = path.join(home, 'pipe');
  execFileSync('mkfifo', [fifo]);
  const result = await run(['upload', path.join(home, 'missing.png'), path.join(home, 'a.png'), fifo, home]);
  assert.equal(result.code, 1);
  const links = result.stdout.split('\n').filter(Boolean);
  assert.equal(links.length, 1);
  assert.ok(links[0].startsWith(`${server.base}/`));
  assert.deepEqual(result.stderr.split('\n').filter(Boolean), [
    `ravo: ${path.join(home, 'missing.png')}: No such file or directory`,
    `ravo: ${fifo}: not a regular file`,
    `ravo: ${home}: not a regular file`,
  ]);
});

/** pyftpdlib on a free loopback port serving `root` to shot/secret; resolves with its port. */
function startFtpServer(root) {
  const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
  const child = spawn(python, [path.join(sourceDir, 'tests', 'support', 'ftp_server.py'), '--root', root, '--user', 'shot', '--password', 'secret'], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`the FTP server ended with ${code}`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) resolve({ child, port: Number(out.split('\n')[0]) });
    });
  });
}

test('--to ftp: the link of the FTP server for this run, the settings unchanged', async (t) => {
  let hasFtp = true;
  try {
    execFileSync(existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3', ['-c', 'import pyftpdlib']);
  } catch {
    hasFtp = false;
  }
  if (!hasFtp) return t.skip('pyftpdlib is not installed (scripts/setup installs it)');
  const root = path.join(home, 'ftp-root');
  await rm(root, { recursive: true, force: true });
  execFileSync('mkdir', ['-p', root]);
  const ftp = await startFtpServer(root);
  try {
    const configPath = path.join(home, '.config', 'ravo', 'config.json');
    const config = JSON.parse(await readFile(configPath, 'utf8'));
    Object.assign(config.settings, {
      ftp_host: '127.0.0.1',
      ftp_port: ftp.port,
      ftp_username: 'shot',
      ftp_password: 'secret',
      ftp_path: '/shots',
      ftp_public_url: '',
    });
    await writeFile(configPath, JSON.stringify(config));

    const result = await run(['upload', '--to', 'ftp', path.join(home, 'b c.txt')]);
    assert.deepEqual(result, { code: 0, stdout: `ftp://127.0.0.1:${ftp.port}/shots/b%20c.txt\n`, stderr: '' });
    assert.equal(await readFile(path.join(root, 'shots', 'b c.txt'), 'utf8'), 'second file');

    const refused = await run(['upload', '--to', 'dropbox', path.join(home, 'a.png')]);
    assert.deepEqual(refused, {
      code: 1,
      stdout: '',
      stderr: `ravo: ${path.join(home, 'a.png')}: Dropbox uploads are not available yet\n`,
    });

    const settings = JSON.parse(await readFile(configPath, 'utf8')).settings;
    assert.equal(settings.storage_type, 'ravo');
  } finally {
    ftp.child.removeAllListeners('exit');
    ftp.child.kill();
  }
});
