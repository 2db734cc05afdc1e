// Failures reach the page as one text: the core's and the shell's error strings as they are,
// anything thrown on the page by its message.

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
