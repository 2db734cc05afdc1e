// The editor window's side of the editor loaded ahead (see windows.ts for the main window's
// side): a hidden window on "/editor?waiting=1" tells the main window it is ready, waits for
// the path of its capture, and shows itself once the capture is drawn, so that its first frame
// already holds it. Every editor also reports its first painted capture, which is when the
// main window loads the next waiting one.

import { listen, log, windows, type Unlisten } from '../platform';
import { EDITOR_CAPTURE_EVENT, EDITOR_PAINTED_EVENT, EDITOR_READY_EVENT, SPARE_OWNER } from './windows';

/** Longest a waiting window stays hidden after it got its capture. */
export const REVEAL_LIMIT_MS = 1000;

/**
 * The page's own window, still hidden, put where a new editor window opens: in the task bar
 * (once shown) and centred.
 */
async function placeSelf(): Promise<void> {
  try {
    await windows.setSkipTaskbar(false);
    await windows.center();
  } catch (error) {
    void log.error(`Failed to place the editor window: ${String(error)}`);
  }
}

/** Shows and focuses the page's own window once it is in place. */
async function revealSelf(placed: Promise<void>): Promise<void> {
  await placed;
  try {
    await windows.show();
    await windows.focus();
  } catch (error) {
    void log.error(`Failed to show the editor window: ${String(error)}`);
  }
}

export class CaptureWait {
  private stopListening: Unlisten | null = null;
  private reveal: (() => void) | null = null;

  /** `onCapture` starts the editor on the path (the window is still hidden then). */
  constructor(private readonly onCapture: (path: string) => void) {}

  /** Listens for the capture, then tells the main window that this one is ready. */
  async start(): Promise<void> {
    try {
      this.stopListening = await listen(EDITOR_CAPTURE_EVENT, (payload) => this.take(payload));
      await windows.send(SPARE_OWNER, EDITOR_READY_EVENT, await windows.currentLabel());
    } catch (error) {
      void log.error(`Editor window cannot wait for a capture: ${String(error)}`);
    }
  }

  stop(): void {
    this.stopListening?.();
    this.stopListening = null;
  }

  /** The capture is drawn, or could not be: a window that waited hidden shows itself now. */
  drawn(): void {
    this.reveal?.();
  }

  private take(payload: unknown): void {
    if (typeof payload !== 'string' || payload === '') {
      console.error('Ignored a capture without a file path:', payload);
      return;
    }
    this.stop();
    performance.mark('editor-capture-handed');
    const placed = placeSelf();
    let shown = false;
    this.reveal = () => {
      if (shown) return;
      shown = true;
      this.reveal = null;
      void revealSelf(placed);
    };
    setTimeout(() => this.reveal?.(), REVEAL_LIMIT_MS);
    this.onCapture(payload);
  }
}

/** Tells the main window that this editor's capture is on screen. */
export async function reportPainted(): Promise<void> {
  try {
    await windows.send(SPARE_OWNER, EDITOR_PAINTED_EVENT, await windows.currentLabel());
  } catch (error) {
    // Without it the next waiting editor loads a little later; nothing else depends on it.
    console.error('Failed to report the painted editor:', error);
  }
}
