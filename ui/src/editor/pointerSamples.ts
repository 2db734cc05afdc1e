// A busy page gets one pointer move a frame, while the pointer may have passed many points
// since the last one: the browser keeps them as the move's coalesced events. A pen stroke
// that used only the move itself would cut its curves into straight segments.

interface WithCoalesced {
  getCoalescedEvents?: () => Event[];
}

/** The points a move passed through, oldest first: its coalesced events, or the move alone. */
export function pointerSamples(move: Event): Event[] {
  const coalesced = (move as WithCoalesced).getCoalescedEvents?.() ?? [];
  return coalesced.length > 0 ? coalesced : [move];
}
