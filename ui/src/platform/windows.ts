// The shell's window service: windows are opened and found by label, and every operation names
// its window by label or, without one, acts on the page's own window.

import { bridgeWindowLabel, service } from './bridge';

/** How a new window looks and where it opens. Sizes and positions are logical pixels. */
export interface WindowOptions {
  /** Route and query of the page, e.g. "/editor?path=%2Ftmp%2Fa.png". */
  url: string;
  title?: string;
  width?: number;
  height?: number;
  minWidth?: number;
  minHeight?: number;
  resizable?: boolean;
  center?: boolean;
  decorations?: boolean;
  alwaysOnTop?: boolean;
  skipTaskbar?: boolean;
  visible?: boolean;
  focus?: boolean;
  x?: number;
  y?: number;
}

/** One window, by label. Each call fails with the host's error when the window is gone. */
export interface WindowHandle {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  focus(): Promise<void>;
  /** Closes the window; the main window only hides. */
  close(): Promise<void>;
  center(): Promise<void>;
  /** Physical pixels. */
  setSize(width: number, height: number): Promise<void>;
  isVisible(): Promise<boolean>;
}

function target(label?: string): { label?: string } {
  return label === undefined ? {} : { label };
}

async function act(name: string, label?: string): Promise<void> {
  await service(name, target(label));
}

function handle(label: string): WindowHandle {
  return {
    label,
    show: () => act('window.show', label),
    hide: () => act('window.hide', label),
    focus: () => act('window.focus', label),
    close: () => act('window.close', label),
    center: () => act('window.center', label),
    setSize: (width, height) => windows.setSize(width, height, label),
    isVisible: () => windows.isVisible(label),
  };
}

export const windows = {
  /** The label of the window this page is shown in ("main", "settings", "editor-…"). */
  async currentLabel(): Promise<string> {
    // The host normally hands the label over with the bridge; asking costs a round trip.
    return (await bridgeWindowLabel()) ?? (await service<{ label: string }>('window.current')).label;
  },

  /** The page's own window. */
  async current(): Promise<WindowHandle> {
    return handle(await windows.currentLabel());
  },

  /**
   * Opens a new window. A label already in use is refused by the host ("a window with label
   * `…` already exists") and nothing changes.
   */
  async create(label: string, options: WindowOptions): Promise<WindowHandle> {
    await service('window.create', { ...options, label });
    return handle(label);
  },

  /** The window with this label, or null when there is none. */
  async find(label: string): Promise<WindowHandle | null> {
    return (await windows.exists(label)) ? handle(label) : null;
  },

  async exists(label: string): Promise<boolean> {
    return service<boolean>('window.exists', { label });
  },

  /** Without a label, the page's own window. */
  async isVisible(label?: string): Promise<boolean> {
    return service<boolean>('window.isVisible', target(label));
  },

  show: (label?: string) => act('window.show', label),
  hide: (label?: string) => act('window.hide', label),
  focus: (label?: string) => act('window.focus', label),
  close: (label?: string) => act('window.close', label),
  center: (label?: string) => act('window.center', label),

  /** Retitles the window; without a label, the page's own. */
  async setTitle(title: string, label?: string): Promise<void> {
    await service('window.setTitle', { ...target(label), title });
  },

  /** Takes the window out of the task bar or puts it back; without a label, the page's own. */
  async setSkipTaskbar(skip: boolean, label?: string): Promise<void> {
    await service('window.setSkipTaskbar', { ...target(label), skip });
  },

  /**
   * Delivers an event to the page of one window of this program only; that page receives it
   * as it receives the core's events (`listen`). The payload travels as JSON.
   */
  async send(label: string, event: string, payload: unknown): Promise<void> {
    await service('window.send', { label, event, payload });
  },

  /** Physical pixels; without a label, the page's own window. */
  async setSize(width: number, height: number, label?: string): Promise<void> {
    await service('window.setSize', { ...target(label), width, height });
  },
};
