// The port field of the FTP/SFTP form: what it stores for the text typed into it.

export const DEFAULT_FTP_PORT = 21;

/**
 * The port for the field's text: its leading whole number, or 21 when the text does not start
 * with one (a number field reports "" for "abc"). Range is not checked here: the port is only
 * kept, never dialled.
 */
export function portFromInput(text: string): number {
  const port = Number.parseInt(text, 10);
  return Number.isNaN(port) ? DEFAULT_FTP_PORT : port;
}
