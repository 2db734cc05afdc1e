// Builds the accelerator text that a hotkey field stores from one key press. The shell's
// global-shortcut service takes these texts unchanged: modifiers in a fixed order, then the key.

/** The parts of a key event that decide the accelerator. */
export interface KeyPress {
  /** The reported character or key name ("k", "$", " ", "F5", "ArrowUp", "Shift"). */
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** Key names that are modifiers themselves: pressed alone they add no key part. */
const MODIFIER_KEYS = new Set(['CONTROL', 'ALT', 'SHIFT', 'META']);

/**
 * The accelerator for one press: "CommandOrControl" for Ctrl or Cmd, then "Alt", then "Shift",
 * then the key upper-cased ("Space" for a blank), joined by "+". A modifier pressed alone
 * gives the held modifiers only ("Shift"), so each press of a combination replaces the text
 * and the last press, the one of the key, leaves the whole combination.
 */
export function acceleratorFromKey(press: KeyPress): string {
  const parts: string[] = [];
  if (press.ctrlKey || press.metaKey) parts.push('CommandOrControl');
  if (press.altKey) parts.push('Alt');
  if (press.shiftKey) parts.push('Shift');
  const key = press.key.toUpperCase();
  // An empty key name would leave a dangling "+".
  if (key !== '' && !MODIFIER_KEYS.has(key)) parts.push(press.key === ' ' ? 'Space' : key);
  return parts.join('+');
}
