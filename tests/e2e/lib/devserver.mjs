// The local development service the scenarios sign in to, upload to and take updates from.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { waitFor } from './ravo.mjs';
import { skip } from './scenario.mjs';

// The service's demo account.
export const DEMO = { email: 'demo@ravo.local', password: 'ravo-demo' };

/**
 * The development service's program: $RAVO_DEVSERVER, or where the build puts it (the program
 * in <build>/src/host and the development service in <build>/tools). Exits 77 (skipped) when it
 * has not been built.
 */
export function devserverProgram(ravo) {
  const program =
    process.env.RAVO_DEVSERVER ?? path.resolve(path.dirname(ravo), '..', '..', 'tools', 'devserver', 'ravo-devserver');
  if (!existsSync(program)) skip(`the development service is not built at ${program}`);
  return program;
}

/** The service on a free port with its data in `dataDir` (a new folder); all it prints is kept. */
export class Devserver {
  constructor(program, dataDir) {
    mkdirSync(dataDir);
    this.output = '';
    this.process = spawn(program, ['--port', '0', '--data', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.process.stdout.on('data', (chunk) => (this.output += chunk));
    this.process.stderr.on('data', (chunk) => (this.output += chunk));
  }

  /** Its address, once it says it listens. */
  async listening() {
    this.base = await waitFor('the development service to listen', () =>
      this.output.match(/listening on (http:\/\/127\.0\.0\.1:\d+)/)?.[1],
    );
    return this.base;
  }

  /**
   * The program's variables that take updates from here: the update server's address and the
   * public key of the signing key the service made at start.
   */
  async updateEnv() {
    const key = await waitFor('the development service to print its update key', () =>
      this.output.match(/^Update public key: ([A-Za-z0-9+/]{43}=)$/m)?.[1],
    );
    return { RAVO_UPDATE_BASE: `${this.base}/beta/`, RAVO_UPDATE_PUBLIC_KEY: key };
  }

  /** The program's variables that send its service, site and help addresses here. */
  serviceEnv() {
    return { RAVO_API_BASE: this.base, RAVO_WEB_BASE: this.base, RAVO_HELP_BASE: this.base };
  }

  stop() {
    this.process.kill('SIGTERM');
  }
}
