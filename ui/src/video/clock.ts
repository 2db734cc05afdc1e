// Elapsed and playback times as the video window shows them: "mm:ss", minutes growing past 99
// without limit.

function twoDigits(value: number): string {
  return String(value).padStart(2, '0');
}

/** 75.9 gives "01:15", 3600 gives "60:00". Anything that is not a finite, positive time is "00:00". */
export function formatClock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '00:00';
  return `${twoDigits(Math.floor(seconds / 60))}:${twoDigits(Math.floor(seconds % 60))}`;
}
