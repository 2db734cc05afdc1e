// The build's date as the settings window and the profile show it: "YYYY-MM-DD HH:MM:SS" in
// UTC. Reproducible builds set SOURCE_DATE_EPOCH (seconds), and then that moment is the build's.

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** The moment `epochMs` written as the build line shows it, in UTC. */
export function buildDateText(epochMs: number): string {
  const d = new Date(epochMs);
  const day = `${d.getUTCFullYear()}-${twoDigits(d.getUTCMonth() + 1)}-${twoDigits(d.getUTCDate())}`;
  const time = `${twoDigits(d.getUTCHours())}:${twoDigits(d.getUTCMinutes())}:${twoDigits(d.getUTCSeconds())}`;
  return `${day} ${time}`;
}

/** When this build happens: SOURCE_DATE_EPOCH where it is a whole number of seconds, else now. */
export function buildMoment(sourceDateEpoch: string | undefined, now: number): number {
  return sourceDateEpoch !== undefined && /^\d+$/.test(sourceDateEpoch) ? Number(sourceDateEpoch) * 1000 : now;
}
