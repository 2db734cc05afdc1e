// System-wide keyboard shortcuts. The host reports a press only to the page that registered
// the shortcut, as the bridge event "shortcut"; this module hands each report to the handler
// registered for that accelerator text.

import { listen, service, type Unlisten } from './bridge';

export interface ShortcutEvent {
  /** The accelerator exactly as it was registered. */
  shortcut: string;
  state: 'Pressed' | 'Released';
}

export type ShortcutHandler = (event: ShortcutEvent) => void;

/**
 * How this desktop delivers global shortcuts: 'x11' (the host grabs the keys), 'portal' (the
 * desktop's shortcut portal binds them), or 'none' (the user binds the program's command lines
 * in the desktop's own keyboard settings).
 */
export type ShortcutRoad = 'x11' | 'portal' | 'none';

interface Registration {
  accelerators: Set<string>;
  handler: ShortcutHandler;
  armed: boolean;
  stop?: Unlisten;
}

const registrations = new Set<Registration>();

function release(registration: Registration): void {
  registration.stop?.();
  registrations.delete(registration);
}

function isShortcutEvent(payload: unknown): payload is ShortcutEvent {
  return typeof payload === 'object' && payload !== null && typeof (payload as ShortcutEvent).shortcut === 'string';
}

export const shortcuts = {
  /**
   * Registers the accelerators ("CommandOrControl+Shift+4", …) with one handler, which then
   * receives every report of each of them. All or nothing: when the host cannot take one of
   * them the promise rejects with its error, naming the accelerator, and none is registered.
   * Registering an accelerator again moves it to the new handler.
   */
  async register(accelerators: string[], handler: ShortcutHandler): Promise<void> {
    const registration: Registration = { accelerators: new Set(accelerators), handler, armed: false };
    // Listening before the host grabs the keys, so no early press can be missed; the handler
    // only runs once the host has said yes.
    registration.stop = await listen('shortcut', (payload) => {
      if (registration.armed && isShortcutEvent(payload) && registration.accelerators.has(payload.shortcut)) {
        registration.handler(payload);
      }
    });
    registrations.add(registration);
    try {
      await service('shortcuts.register', { accelerators });
    } catch (error) {
      release(registration);
      throw error;
    }
    for (const older of registrations) {
      if (older === registration) continue;
      for (const accelerator of accelerators) older.accelerators.delete(accelerator);
      if (older.accelerators.size === 0) release(older);
    }
    registration.armed = true;
  },

  /** How shortcuts reach the program on this desktop. */
  async road(): Promise<ShortcutRoad> {
    const road = await service<string>('shortcuts.road');
    return road === 'portal' || road === 'none' ? road : 'x11';
  },

  /** Removes every shortcut in the system, whichever page registered it. */
  async unregisterAll(): Promise<void> {
    await service('shortcuts.unregisterAll');
    for (const registration of [...registrations]) release(registration);
  },
};
