// Builds the accelerator text that a hotkey field stores from one key press. The shell's
// global-shortcut service takes these texts unchanged: modifiers in a fixed order, then the key.

/** The parts of a key event that decide the accelerator. */
export interface KeyPress {
  /** The reported character or key name ("k", "$", " ", "F5", "ArrowUp", "Shift"). */
  key: string;
  /** The physical key ("Digit4", "KeyK", "Slash"), when the event reports it. */
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** Key names that are modifiers themselves: pressed alone they add no key part. */
const MODIFIER_KEYS = new Set(['CONTROL', 'ALT', 'SHIFT', 'META']);

/**
 * Physical punctuation keys by the names the global-shortcut service knows. With Shift held the
 * keyboard reports the shifted character ("$" for 4, "?" for /), which no shortcut can be
 * registered with, so digits, letters and punctuation are named by the key itself.
 */
const PUNCTUATION_CODES: Record<string, string> = {
  Minus: 'MINUS',
  Equal: 'EQUAL',
  Comma: 'COMMA',
  Period: 'PERIOD',
  Slash: 'SLASH',
  Backslash: 'BACKSLASH',
  Semicolon: 'SEMICOLON',
  Quote: 'QUOTE',
  Backquote: 'BACKQUOTE',
  BracketLeft: 'BRACKETLEFT',
  BracketRight: 'BRACKETRIGHT',
};

function keyPart(press: KeyPress): string {
  const code = press.code ?? '';
  const digitOrLetter = /^(?:Digit([0-9])|Key([A-Z]))$/.exec(code);
  if (digitOrLetter) return digitOrLetter[1] ?? digitOrLetter[2];
  if (code in PUNCTUATION_CODES) return PUNCTUATION_CODES[code];
  if (press.key === ' ') return 'Space';
  // "+" is the separator of the accelerator text itself.
  if (press.key === '+') return 'PLUS';
  return press.key.toUpperCase();
}

/**
 * The accelerator for one press: "CommandOrControl" for Ctrl or Cmd, then "Alt", then "Shift",
 * then the key upper-cased ("Space" for a blank; digits, letters and punctuation by the physical
 * key, so Ctrl+Shift+4 stays "CommandOrControl+Shift+4"), joined by "+". A modifier pressed alone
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
  if (key !== '' && !MODIFIER_KEYS.has(key)) parts.push(keyPart(press));
  return parts.join('+');
}

/** The modifier parts of an accelerator text, as acceleratorFromKey writes them. */
const MODIFIER_PARTS = new Set(['COMMANDORCONTROL', 'CMDORCTRL', 'CONTROL', 'CTRL', 'COMMAND', 'CMD', 'ALT', 'OPTION', 'SHIFT', 'SUPER', 'META']);

/**
 * Whether the text names a key, not modifiers alone: "Shift" or "CommandOrControl+Alt" would be
 * registered and never fire, so a field must not keep them.
 */
export function namesAKey(accelerator: string): boolean {
  const parts = accelerator.split('+');
  const last = parts[parts.length - 1] ?? '';
  return last !== '' && !MODIFIER_PARTS.has(last.toUpperCase());
}
