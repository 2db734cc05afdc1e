import { describe, expect, it } from 'vitest';
import { pointerSamples } from './pointerSamples';

function move(coalesced?: Event[]): Event {
  const event = new Event('pointermove');
  if (coalesced) Object.assign(event, { getCoalescedEvents: () => coalesced });
  return event;
}

describe('pointerSamples', () => {
  it('gives every point the pointer passed, in order', () => {
    const points = [new Event('pointermove'), new Event('pointermove'), new Event('pointermove')];
    expect(pointerSamples(move(points))).toEqual(points);
  });

  it.each([
    ['a browser without coalesced events', undefined],
    ['a move with none kept', []],
  ])('%s: the move itself', (_name, coalesced) => {
    const event = move(coalesced);
    expect(pointerSamples(event)).toEqual([event]);
  });
});
