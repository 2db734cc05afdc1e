// The full-screen region selector's two ends: opening it over a fresh capture of all monitors,
// and turning a confirmed selection into a cropped capture in an editor window.

import { invoke, windows } from '../platform';
import { openCapture } from './actions';
import { boundingBox, canConfirm, toCaptureRegion } from './region';
import { openRegionSelectorWindow, type Box } from './windows';

/** Writes one line where the caller's lines go (the console, the core's log, or both). */
export type Say = (message: string) => void;

/**
 * Captures the whole desktop and opens the selector window over it, sized to the box around all
 * monitors. Answers whether the window was asked for. Never rejects.
 */
export async function openRegionSelector(say: Say): Promise<boolean> {
  try {
    say('Capturing fullscreen for region selector background');
    const shot = await invoke('capture_fullscreen', {});
    if (!shot?.success || !shot.path) {
      say('Failed to capture fullscreen for region selector');
      return false;
    }
    say(`Fullscreen captured: ${shot.path}`);
    const monitors = await invoke('get_monitors');
    say(`Monitors: ${JSON.stringify(monitors)}`);
    const box = boundingBox(Array.isArray(monitors) ? monitors : []);
    say(`Creating region selector window: ${box.width}x${box.height} at (${box.x}, ${box.y})`);
    return await openRegionSelectorWindow(shot.path, box);
  } catch (error) {
    say(`Failed to open region selector: ${String(error)}`);
    return false;
  }
}

async function closeSelector(): Promise<void> {
  try {
    await windows.close();
  } catch {
    // Nothing more to do about a window that will not close; it is on its way out anyway.
  }
}

/**
 * Crops the background capture to the selection (logical pixels of the page) and opens the
 * editor on the result, then closes the selector. A selection of 10 px or less either way does
 * nothing and the selector stays. Never rejects.
 */
export async function confirmSelection(box: Box | null, bg: string, devicePixelRatio: number | undefined): Promise<void> {
  if (!canConfirm(box)) {
    console.log('Selection too small or no selection');
    return;
  }
  try {
    const region = toCaptureRegion(box, devicePixelRatio);
    console.log('Region to capture:', region);
    if (!bg) {
      console.error('No background image path');
      return;
    }
    const result = await invoke('crop_screenshot', { sourcePath: bg, region });
    if (result?.success && result.path) await openCapture(result);
    else console.error('Crop failed:', result?.error);
    await closeSelector();
  } catch (error) {
    console.error('Capture failed:', error);
    await closeSelector();
  }
}

/** Cancelling just closes the selector. */
export async function cancelSelection(): Promise<void> {
  await closeSelector();
}
