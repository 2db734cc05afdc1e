// The toolbar's tools, in their order: "select" and then every annotation kind of the registry.

import { t } from '../i18n';
import { KIND_LIST } from './kinds';
import type { ToolType } from './shapes';

export interface ToolInfo {
  type: ToolType;
  label: string;
  /** Inner SVG markup in a 24 x 24 box. */
  icon: string;
  /** One Latin letter, matched by the physical key. */
  key: string;
}

export const SELECT_TOOL: ToolInfo = {
  type: 'select',
  get label() {
    return t('editor.tools.select');
  },
  icon: '<path d="M8 8l9 4-4 1-1 4z" fill="currentColor"/><path d="M5 3v3M2 6h3M3 3l2 2M9 3l-1 2M2 10l3-1" stroke="currentColor" stroke-width="1.5" fill="none"/>',
  key: 'V',
};

export const TOOLS: readonly ToolInfo[] = [
  SELECT_TOOL,
  ...KIND_LIST.map((kind) => ({
    type: kind.type,
    get label() {
      return kind.label;
    },
    icon: kind.icon,
    key: kind.key,
  })),
];

export function isToolType(value: unknown): value is ToolType {
  return typeof value === 'string' && TOOLS.some((tool) => tool.type === value);
}
