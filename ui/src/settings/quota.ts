// The colour of the storage bar: a warning as the account fills up.

export type QuotaTone = 'blue' | 'yellow' | 'red';

export function quotaTone(percent: number): QuotaTone {
  if (percent > 90) return 'red';
  if (percent > 70) return 'yellow';
  return 'blue';
}
