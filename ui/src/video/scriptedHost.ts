// Test support: a host that answers the page's calls by itself, from a table of handlers keyed
// by command or service name, through the real bridge code. A handler's value is the reply; a
// thrown text is the error reply; a promise lets a test decide when the answer comes. Calls
// without a handler are refused the way the shell refuses unknown commands. Not part of the app.

import { makeFakeHost, type SentCall } from '../platform/fakeHost';

export type Handler = (args: Record<string, unknown>) => unknown;

export function installScriptedHost(handlers: Record<string, Handler>, windowLabel = 'video-recorder') {
  const host = makeFakeHost(windowLabel);
  const answer = (call: SentCall) => {
    const handler = handlers[call.name];
    Promise.resolve()
      .then(() => {
        if (!handler) throw `Command ${call.name} not found`;
        return handler(call.args as Record<string, unknown>);
      })
      .then(
        (value) => host.reply(call.callId, true, value ?? null),
        (error: unknown) => host.reply(call.callId, false, typeof error === 'string' ? error : String(error)),
      );
  };
  const { invoke, service } = host.bridge;
  host.bridge.invoke = (callId, name, argsJson) => {
    invoke(callId, name, argsJson);
    answer(host.sent[host.sent.length - 1]);
  };
  host.bridge.service = (callId, name, argsJson) => {
    service(callId, name, argsJson);
    answer(host.sent[host.sent.length - 1]);
  };
  window.ravoBridge = Promise.resolve(host.bridge);
  return {
    ...host,
    handlers,
    /** Names of the calls made so far, in order, leaving out the log service. */
    names: () => host.sent.filter((c) => c.name !== 'log').map((c) => c.name),
    /** Arguments of every call of one name. */
    argsOf: (name: string) => host.sent.filter((c) => c.name === name).map((c) => c.args),
  };
}

export type ScriptedHost = ReturnType<typeof installScriptedHost>;

/** A promise with its resolve and reject handed out, for answers a test releases later. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
