// Tells a barcode scanner's burst from typing by the gaps between its characters, and suggests the settings
// that recognise that scanner: the key it ends with and the longest gap to allow.

export interface Keystroke {
  key: string;
  /** Milliseconds on a monotonic clock; only differences matter. */
  at: number;
}

export interface ScanTiming {
  code: string;
  suffix: 'enter' | 'tab';
  maxGapMs: number;
  totalMs: number;
}

// People do not type characters this close together.
const TYPING_GAP_MS = 80;
const MIN_CHARACTERS = 4;

/** The scan that the keystrokes (the last one the key that ended it) make, or null for typing. */
export function scanTiming(keystrokes: readonly Keystroke[]): ScanTiming | null {
  const last = keystrokes.at(-1);
  if (last === undefined || (last.key !== 'Enter' && last.key !== 'Tab')) return null;
  const characters = keystrokes.slice(0, -1).filter((k) => k.key.length === 1);
  if (characters.length < MIN_CHARACTERS) return null;
  let longest = 0;
  for (let i = 1; i < characters.length; i++) longest = Math.max(longest, characters[i].at - characters[i - 1].at);
  if (longest > TYPING_GAP_MS) return null;
  return {
    code: characters.map((k) => k.key).join(''),
    suffix: last.key === 'Enter' ? 'enter' : 'tab',
    maxGapMs: Math.min(200, Math.max(20, Math.ceil(longest * 2))),
    totalMs: Math.round(last.at - characters[0].at),
  };
}
