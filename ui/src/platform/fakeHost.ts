// Test support: a stand-in for the host side of the web channel that records what the page
// sends and lets a test answer calls and emit events. Not part of the app.

import { flushPromises } from '@vue/test-utils';
import type { Bridge } from './bridge';

export interface SentCall {
  kind: 'invoke' | 'service';
  callId: number;
  name: string;
  args: unknown;
}

export function makeFakeHost(windowLabel = 'main') {
  const replyHandlers: Array<(callId: number, ok: boolean, json: string) => void> = [];
  const eventHandlers: Array<(name: string, payloadJson: string) => void> = [];
  const sent: SentCall[] = [];
  const bridge: Bridge = {
    windowLabel,
    invoke: (callId, name, argsJson) => sent.push({ kind: 'invoke', callId, name, args: JSON.parse(argsJson) }),
    service: (callId, name, argsJson) => sent.push({ kind: 'service', callId, name, args: JSON.parse(argsJson) }),
    replied: { connect: (handler) => replyHandlers.push(handler) },
    event: { connect: (handler) => eventHandlers.push(handler) },
  };
  return {
    bridge,
    sent,
    reply(callId: number, ok: boolean, value: unknown) {
      replyHandlers.forEach((h) => h(callId, ok, JSON.stringify(value)));
    },
    replyRaw(callId: number, ok: boolean, json: string) {
      replyHandlers.forEach((h) => h(callId, ok, json));
    },
    emit(name: string, payload: unknown) {
      eventHandlers.forEach((h) => h(name, JSON.stringify(payload)));
    },
    connections: () => ({ replied: replyHandlers.length, event: eventHandlers.length }),
  };
}

export type FakeHost = ReturnType<typeof makeFakeHost>;

/**
 * Runs `action`, which must send exactly one call, answers that call with `value` and gives
 * the call (name and arguments) and how the action settled.
 */
export async function answered<T>(host: FakeHost, action: () => Promise<T>, ok: boolean, value: unknown) {
  const before = host.sent.length;
  const result = outcome(action());
  await flushPromises();
  if (host.sent.length !== before + 1) {
    throw new Error(`expected one call, saw ${JSON.stringify(host.sent.slice(before))}`);
  }
  const call = host.sent[before];
  host.reply(call.callId, ok, value);
  return { call: { name: call.name, args: call.args }, result: await result };
}

/** Installs a fresh fake host as the page's bridge. */
export function installFakeHost(windowLabel = 'main'): FakeHost {
  const host = makeFakeHost(windowLabel);
  window.ravoBridge = Promise.resolve(host.bridge);
  return host;
}

/** Settles a promise into a comparable outcome without letting a rejection go unhandled. */
export function outcome<T>(promise: Promise<T>) {
  return promise.then(
    (value) => ({ ok: true as const, value }),
    (error: unknown) => ({ ok: false as const, error }),
  );
}
