import type { KindModel } from '../kind';
import { baseRecord } from '../kind';

export const COUNTER_RADIUS = 16;

/** A numbered marker centred on the press. */
export const counter: KindModel = {
  type: 'counter',
  gesture: 'place',
  fontControls: false,
  begin: (start, style, context) => ({ ...baseRecord('counter', style, start), counterNumber: context.nextCounter() }),
};
