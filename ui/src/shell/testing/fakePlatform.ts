// Test support: a stand-in for the whole platform module that keeps one journal of what the page
// asked of the host, in order, and lets a test answer commands, fail services, emit core events
// and press shortcuts. Use with
//   vi.mock('<path to>/platform', async () => (await import('<path to>/shell/testing/fakePlatform')).platform);
// Not part of the app.

import { vi } from 'vitest';
import { fileUrl } from '../../platform/fileUrl';
import { errorText } from '../../platform/errors';
import type { ShortcutEvent, ShortcutHandler, WindowHandle, WindowOptions } from '../../platform';

type Handler = (payload: unknown) => void;
/** Answers a command from its arguments: return the result, throw the error. */
export type Answer = (args: unknown) => unknown;

export const fake = {
  /** One line per call: "invoke get_settings", "create editor-…", "register Alt+R", … */
  journal: [] as string[],
  label: 'main',
  /** Labels of the windows that exist. */
  windows: new Set<string>(),
  /** The options of each window created, by label. */
  created: new Map<string, WindowOptions>(),
  answers: new Map<string, Answer>(),
  listeners: new Map<string, Set<Handler>>(),
  shortcuts: new Map<string, ShortcutHandler>(),
  /** Accelerators the host refuses to register. */
  refusedShortcuts: new Set<string>(),
  /** Service names ("create", "hide", "unregisterAll", …) that fail. */
  failing: new Set<string>(),
  logged: [] as string[],
  /** How shortcuts reach the program: "x11", "portal" or "none". */
  road: 'x11',
};

export function resetFakePlatform(label = 'main'): void {
  fake.journal.length = 0;
  fake.logged.length = 0;
  fake.label = label;
  fake.windows = new Set([label]);
  fake.created.clear();
  fake.answers.clear();
  fake.listeners.clear();
  fake.shortcuts.clear();
  fake.refusedShortcuts.clear();
  fake.failing.clear();
  fake.road = 'x11';
}

/** Answers `command` with a fixed value, or fails it when `error` is given. */
export function answer(command: string, value: unknown, error?: unknown): void {
  fake.answers.set(command, () => {
    if (error !== undefined) throw error;
    return value;
  });
}

function serviceCall(name: string, entry: string): void {
  fake.journal.push(entry);
  if (fake.failing.has(name)) throw `${name} refused`;
}

function handle(label: string): WindowHandle {
  return {
    label,
    show: async () => serviceCall('show', `show ${label}`),
    hide: async () => serviceCall('hide', `hide ${label}`),
    focus: async () => serviceCall('focus', `focus ${label}`),
    close: async () => {
      serviceCall('close', `close ${label}`);
      fake.windows.delete(label);
    },
    center: async () => serviceCall('center', `center ${label}`),
    setSize: async (w, h) => serviceCall('setSize', `setSize ${label} ${w}x${h}`),
    isVisible: async () => true,
  };
}

/** Delivers a core event to every listener, as the bridge does. */
export function emit(event: string, payload: unknown): void {
  for (const handler of [...(fake.listeners.get(event) ?? [])]) handler(payload);
}

/** Reports a shortcut as the host does; false when nothing holds it. */
export function press(accelerator: string, state: ShortcutEvent['state'] = 'Pressed'): boolean {
  const handler = fake.shortcuts.get(accelerator);
  handler?.({ shortcut: accelerator, state });
  return handler !== undefined;
}

/** Labels of windows created so far, in order. */
export function createdLabels(): string[] {
  return [...fake.created.keys()];
}

const writeLog = (level: string) =>
  vi.fn(async (message: string) => {
    fake.logged.push(`${level} ${message}`);
  });

export const platform = {
  invoke: vi.fn(async (command: string, args?: object) => {
    fake.journal.push(`invoke ${command}`);
    const reply = fake.answers.get(command);
    return reply ? reply(args) : null;
  }),
  listen: vi.fn(async (event: string, handler: Handler) => {
    fake.journal.push(`listen ${event}`);
    if (fake.failing.has('listen')) throw 'listen refused';
    let set = fake.listeners.get(event);
    if (!set) fake.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      fake.journal.push(`unlisten ${event}`);
      set.delete(handler);
    };
  }),
  windows: {
    currentLabel: vi.fn(async () => {
      if (fake.failing.has('currentLabel')) throw 'no label';
      return fake.label;
    }),
    current: vi.fn(async () => handle(fake.label)),
    create: vi.fn(async (label: string, options: WindowOptions) => {
      serviceCall('create', `create ${label}`);
      if (fake.windows.has(label)) throw `a window with label \`${label}\` already exists`;
      fake.windows.add(label);
      fake.created.set(label, options);
      return handle(label);
    }),
    find: vi.fn(async (label: string) => {
      serviceCall('find', `find ${label}`);
      return fake.windows.has(label) ? handle(label) : null;
    }),
    exists: vi.fn(async (label: string) => fake.windows.has(label)),
    isVisible: vi.fn(async () => true),
    show: vi.fn(async (label?: string) => serviceCall('show', `show ${label ?? fake.label}`)),
    hide: vi.fn(async (label?: string) => serviceCall('hide', `hide ${label ?? fake.label}`)),
    focus: vi.fn(async (label?: string) => serviceCall('focus', `focus ${label ?? fake.label}`)),
    close: vi.fn(async (label?: string) => {
      serviceCall('close', `close ${label ?? fake.label}`);
      fake.windows.delete(label ?? fake.label);
    }),
    center: vi.fn(async () => undefined),
    setSize: vi.fn(async () => undefined),
    setTitle: vi.fn(async (title: string, label?: string) => serviceCall('setTitle', `title ${label ?? fake.label} ${title}`)),
    setSkipTaskbar: vi.fn(async (skip: boolean, label?: string) =>
      serviceCall('setSkipTaskbar', `skipTaskbar ${label ?? fake.label} ${skip}`),
    ),
    send: vi.fn(async (label: string, event: string, payload: unknown) => {
      serviceCall('send', `send ${label} ${event} ${JSON.stringify(payload)}`);
      if (!fake.windows.has(label)) throw `window \`${label}\` not found`;
    }),
  },
  shortcuts: {
    register: vi.fn(async (accelerators: string[], handler: ShortcutHandler) => {
      serviceCall('register', `register ${accelerators.join(',')}`);
      const refused = accelerators.find((a) => fake.refusedShortcuts.has(a));
      if (refused) throw `shortcut ${refused} is taken`;
      for (const accelerator of accelerators) fake.shortcuts.set(accelerator, handler);
    }),
    unregisterAll: vi.fn(async () => {
      serviceCall('unregisterAll', 'unregisterAll');
      fake.shortcuts.clear();
    }),
    road: vi.fn(async () => {
      if (fake.failing.has('road')) throw 'no such service';
      return fake.road;
    }),
  },
  log: {
    trace: writeLog('trace'),
    debug: writeLog('debug'),
    info: writeLog('info'),
    warn: writeLog('warn'),
    error: writeLog('error'),
  },
  opener: {
    openUrl: vi.fn(async (url: string) => serviceCall('openUrl', `openUrl ${url}`)),
  },
  notify: vi.fn(async (shown: { title: string; body: string }) => serviceCall('notify', `notify ${shown.title}`)),
  fileUrl,
  errorText,
};
