// Writes page lines into the core's log, so both sides of the app end up in one file.

import { service } from './bridge';

/** The numeric levels the shell's log service takes. */
export const LogLevel = {
  trace: 1,
  debug: 2,
  info: 3,
  warn: 4,
  error: 5,
} as const;

export type LogLevelName = keyof typeof LogLevel;

async function write(level: LogLevelName, message: string): Promise<void> {
  try {
    await service('log', { level: LogLevel[level], message });
  } catch (error) {
    // Logging must never break the code that logs; the console is the last resort.
    console.error(`Could not write to the app log (${level}: ${message}):`, error);
  }
}

/** Each call resolves once the line is written and never rejects. */
export const log = {
  trace: (message: string) => write('trace', message),
  debug: (message: string) => write('debug', message),
  info: (message: string) => write('info', message),
  warn: (message: string) => write('warn', message),
  error: (message: string) => write('error', message),
};
