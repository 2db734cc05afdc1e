// How a key combination is written wherever the UI shows one: built from the stored accelerator
// ("CommandOrControl+Shift+4", the form the settings keep and the global-shortcut service
// takes) in the words of the platform the page runs on, as the tray menu writes it too:
// "Ctrl+Shift+4" on Linux and Windows, "⇧⌘4" on macOS (its symbols, in the system's own
// modifier order: Control, Option, Shift, Command).

export type KeyPlatform = 'mac' | 'pc';

export function currentKeyPlatform(): KeyPlatform {
  const platform = typeof navigator === 'undefined' ? '' : navigator.platform ?? '';
  return /mac|iphone|ipad/i.test(platform) ? 'mac' : 'pc';
}

type Modifier = 'control' | 'alt' | 'shift' | 'command';

/** Modifier words as the pages and the settings write them, in lower case. */
const MODIFIER_WORDS: Record<string, { mac: Modifier; pc: string }> = {
  commandorcontrol: { mac: 'command', pc: 'Ctrl' },
  cmdorctrl: { mac: 'command', pc: 'Ctrl' },
  commandorctrl: { mac: 'command', pc: 'Ctrl' },
  cmdorcontrol: { mac: 'command', pc: 'Ctrl' },
  command: { mac: 'command', pc: 'Ctrl' },
  cmd: { mac: 'command', pc: 'Ctrl' },
  control: { mac: 'control', pc: 'Ctrl' },
  ctrl: { mac: 'control', pc: 'Ctrl' },
  alt: { mac: 'alt', pc: 'Alt' },
  option: { mac: 'alt', pc: 'Alt' },
  shift: { mac: 'shift', pc: 'Shift' },
  super: { mac: 'command', pc: 'Super' },
  meta: { mac: 'command', pc: 'Super' },
};

const MAC_SYMBOLS: Record<Modifier, string> = { control: '⌃', alt: '⌥', shift: '⇧', command: '⌘' };
const MAC_ORDER: readonly Modifier[] = ['control', 'alt', 'shift', 'command'];
/** Keys macOS writes as symbols. */
const MAC_KEYS: Record<string, string> = { backspace: '⌫', delete: '⌦', enter: '↩', escape: '⎋', tab: '⇥' };

/**
 * The label of a stored accelerator. A single letter is shown in capitals; any other key word
 * as written. An empty accelerator gives an empty label.
 */
export function keyLabel(accelerator: string, platform: KeyPlatform = currentKeyPlatform()): string {
  if (accelerator === '') return '';
  let parts = accelerator.split('+');
  // "Ctrl++" names the plus key: the split leaves two empty parts at the end.
  if (accelerator.endsWith('++')) parts = [...parts.slice(0, -2), '+'];
  const modifiers: Modifier[] = [];
  const words: string[] = [];
  let key = '';
  for (const part of parts) {
    const word = MODIFIER_WORDS[part.toLowerCase()];
    if (word) {
      modifiers.push(word.mac);
      words.push(word.pc);
    } else {
      key = part.length === 1 ? part.toUpperCase() : part;
    }
  }
  if (platform === 'pc') return [...words, ...(key ? [key] : [])].join('+');
  const symbols = MAC_ORDER.filter((m) => modifiers.includes(m)).map((m) => MAC_SYMBOLS[m]);
  return symbols.join('') + (MAC_KEYS[key.toLowerCase()] ?? key);
}
