// The transport between a page and the desktop host: numbered calls answered by one reply
// each, and the core's events broadcast to every page. Only this folder may touch it, so that
// tests can replace the whole platform module and views never depend on how the host talks.

import type { ArgsParameter, CommandName, CommandResult } from './commands';
import { errorText } from './errors';

/** A host signal as the web channel exposes it: handlers are attached, never called by us. */
export interface HostSignal<Args extends unknown[]> {
  connect(handler: (...args: Args) => void): void;
}

/** The object the host injects, before any page script runs, as `window.ravoBridge`. */
export interface Bridge {
  /** Label of the window this page is shown in. */
  readonly windowLabel: string;
  /** Runs a core command; `argsJson` is the JSON text of the arguments object. */
  invoke(callId: number, command: string, argsJson: string): void;
  /** Runs a service of the desktop shell (windows, shortcuts, files, log, ...). */
  service(callId: number, name: string, argsJson: string): void;
  /** Exactly one reply per call: the JSON text of the result, or of the error string. */
  readonly replied: HostSignal<[callId: number, ok: boolean, json: string]>;
  /** Core events, delivered to every page. */
  readonly event: HostSignal<[name: string, payloadJson: string]>;
}

declare global {
  interface Window {
    ravoBridge?: Promise<Bridge>;
  }
}

export const NO_BRIDGE_ERROR = 'Ravo host bridge is not available';

export type Unlisten = () => void;
export type EventHandler<T = unknown> = (payload: T) => void;

type CallKind = 'invoke' | 'service';

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: string): void;
}

// Call ids only need to be unique within a page, and one page has one bridge.
let nextCallId = 1;

/** The page's side of one bridge: the calls still owed a reply and the event listeners. */
class Channel {
  private readonly pending = new Map<number, PendingCall>();
  private readonly listeners = new Map<string, Set<EventHandler>>();

  constructor(private readonly bridge: Bridge) {
    bridge.replied.connect((callId, ok, json) => this.settle(callId, ok, json));
    bridge.event.connect((name, payloadJson) => this.deliver(name, payloadJson));
  }

  get windowLabel(): string {
    return this.bridge.windowLabel;
  }

  call<T>(kind: CallKind, name: string, args: object): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const callId = nextCallId++;
      this.pending.set(callId, { resolve: resolve as (value: unknown) => void, reject });
      try {
        const argsJson = JSON.stringify(args);
        if (kind === 'invoke') this.bridge.invoke(callId, name, argsJson);
        else this.bridge.service(callId, name, argsJson);
      } catch (error) {
        // A call that never reached the host will never be answered.
        this.pending.delete(callId);
        reject(errorText(error));
      }
    });
  }

  listen(event: string, handler: EventHandler): Unlisten {
    // A wrapper per registration, so the same handler may be registered twice and each
    // unlisten removes exactly its own registration.
    const registration: EventHandler = (payload) => handler(payload);
    let handlers = this.listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      this.listeners.set(event, handlers);
    }
    handlers.add(registration);
    return () => {
      this.listeners.get(event)?.delete(registration);
    };
  }

  private settle(callId: number, ok: boolean, json: string): void {
    const call = this.pending.get(callId);
    if (!call) return; // not ours, or answered already
    this.pending.delete(callId);
    let value: unknown;
    try {
      value = JSON.parse(json);
    } catch {
      call.reject(`Malformed reply from the host: ${json}`);
      return;
    }
    if (ok) call.resolve(value);
    else call.reject(typeof value === 'string' ? value : JSON.stringify(value));
  }

  private deliver(name: string, payloadJson: string): void {
    const handlers = this.listeners.get(name);
    if (!handlers || handlers.size === 0) return;
    let payload: unknown;
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      console.error(`Malformed payload of event "${name}":`, payloadJson);
      return;
    }
    // Copy first: a handler may unlisten itself or others while we iterate.
    for (const handler of [...handlers]) {
      try {
        handler(payload);
      } catch (error) {
        // One faulty listener must not keep the event from the others.
        console.error(`Listener of event "${name}" failed:`, error);
      }
    }
  }
}

// One channel per injected bridge promise; keyed weakly so a replaced bridge starts afresh.
const channels = new WeakMap<Promise<Bridge>, Promise<Channel>>();

function channel(): Promise<Channel> {
  const bridge = typeof window === 'undefined' ? undefined : window.ravoBridge;
  if (!bridge) return Promise.reject(NO_BRIDGE_ERROR);
  let ready = channels.get(bridge);
  if (!ready) {
    ready = Promise.resolve(bridge).then(
      (b) => {
        if (!b) throw NO_BRIDGE_ERROR;
        return new Channel(b);
      },
      () => {
        throw NO_BRIDGE_ERROR;
      },
    );
    channels.set(bridge, ready);
  }
  return ready;
}


/** Runs a core command (see commands.ts for each one's arguments and answer). Rejects with the core's error string. */
export async function invoke<K extends CommandName>(command: K, ...[args]: ArgsParameter<K>): Promise<CommandResult<K>> {
  return (await channel()).call<CommandResult<K>>('invoke', command, args ?? {});
}

/** Runs a service of the desktop shell. Rejects with the shell's error string. */
export async function service<T = unknown>(name: string, args: object = {}): Promise<T> {
  return (await channel()).call<T>('service', name, args);
}

/** Listens to a core event from any sender; resolves to the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return (await channel()).listen(event, handler as EventHandler);
}

/** The label the host gave this page's window, or undefined when the bridge does not carry it. */
export async function bridgeWindowLabel(): Promise<string | undefined> {
  const label = (await channel()).windowLabel;
  return typeof label === 'string' && label !== '' ? label : undefined;
}
