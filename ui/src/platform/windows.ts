// The shell's window service, as far as the page shell needs it.

import { bridgeWindowLabel, service } from './bridge';

export const windows = {
  /** The label of the window this page is shown in ("main", "settings", "editor-…"). */
  async currentLabel(): Promise<string> {
    // The host normally hands the label over with the bridge; asking costs a round trip.
    return (await bridgeWindowLabel()) ?? (await service<{ label: string }>('window.current')).label;
  },

  /** Hides the window with this label, or this page's own window when none is given. */
  async hide(label?: string): Promise<void> {
    await service('window.hide', label === undefined ? {} : { label });
  },
};
