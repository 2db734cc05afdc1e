// The only road from the page to the desktop host. Views and stores import from here and
// nowhere else, so tests replace this one module.

export { invoke, listen, service, NO_BRIDGE_ERROR } from './bridge';
export type * from './commands';
export type { Bridge, EventHandler, HostSignal, Unlisten } from './bridge';
export { log, LogLevel } from './log';
export type { LogLevelName } from './log';
export { windows } from './windows';
export type { WindowHandle, WindowOptions } from './windows';
export { shortcuts } from './shortcuts';
export type { ShortcutEvent, ShortcutHandler, ShortcutRoad } from './shortcuts';
export { fs } from './fs';
export { dialog } from './dialog';
export type { FileFilter, OpenDialogOptions, SaveDialogOptions } from './dialog';
export { clipboard, drag, exit, notify, opener } from './desktop';
export type { Notification } from './desktop';
export { fileUrl } from './fileUrl';
export { fileOps } from './fileOps';
export { imageClipboard, readLocalFile } from './localFile';
export { base64ToBytes, bytesToBase64 } from './base64';
export { errorText } from './errors';
