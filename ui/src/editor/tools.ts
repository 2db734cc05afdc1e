// The toolbar's tools, in their order. Icons are SVG drawings in a 24 x 24 box.

import type { ToolType } from './shapes';

export interface ToolInfo {
  type: ToolType;
  label: string;
  /** Inner SVG markup. */
  icon: string;
}

export const TOOLS: readonly ToolInfo[] = [
  {
    type: 'select',
    label: 'Выбор',
    icon: '<path d="M8 8l9 4-4 1-1 4z" fill="currentColor"/><path d="M5 3v3M2 6h3M3 3l2 2M9 3l-1 2M2 10l3-1" stroke="currentColor" stroke-width="1.5" fill="none"/>',
  },
  {
    type: 'arrow',
    label: 'Стрелка',
    icon: '<path d="M4 12h14M13 7l5 5-5 5" stroke="currentColor" stroke-width="2" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
  },
  {
    type: 'rectangle',
    label: 'Прямоугольник',
    icon: '<rect x="4" y="4" width="16" height="16" rx="3" stroke="currentColor" stroke-width="2" fill="none"/>',
  },
  {
    type: 'ellipse',
    label: 'Эллипс',
    icon: '<ellipse cx="12" cy="12" rx="9" ry="6" stroke="currentColor" stroke-width="2" fill="none"/>',
  },
  {
    type: 'text',
    label: 'Текст',
    icon: '<path d="M4 6h16M4 12h16M4 18h9" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  },
  {
    type: 'pen',
    label: 'Карандаш',
    icon: '<path d="M4 20l1-4L16 5l3 3L8 19z M14 7l3 3" stroke="currentColor" stroke-width="2" fill="none" stroke-linejoin="round"/>',
  },
  {
    type: 'blur',
    label: 'Размытие',
    icon: '<circle cx="12" cy="12" r="3" fill="currentColor"/><path d="M12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1" stroke="currentColor" stroke-width="2" stroke-linecap="round"/>',
  },
  {
    type: 'blackout',
    label: 'Затемнение',
    icon: '<rect x="4" y="4" width="16" height="16" rx="3" fill="currentColor"/>',
  },
  {
    type: 'counter',
    label: 'Счётчик',
    icon: '<circle cx="12" cy="12" r="9" fill="currentColor"/><text x="12" y="16.5" text-anchor="middle" font-size="12" font-weight="bold" fill="#fff">1</text>',
  },
];

export function isToolType(value: unknown): value is ToolType {
  return typeof value === 'string' && TOOLS.some((tool) => tool.type === value);
}
