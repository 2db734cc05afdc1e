// Command failures reach the page as one text; anything else thrown is turned into one.

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
