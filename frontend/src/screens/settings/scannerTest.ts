// The scanner section's timing test: collects key presses into bursts and judges each burst on Enter or Tab.
import { scanTiming, type Keystroke, type ScanTiming } from '../../lib/scan_timing';

// Keys further apart than this start a new burst.
export const PAUSE_MS = 400;

export const TYPING_PROBLEM = 'That looked like typing, not a scan.';

export class ScanTest {
  private keys: Keystroke[] = [];

  /** Takes one key at `at` (ms); for Enter or Tab answers the judged burst (`timing` null for typing). */
  press(key: string, at: number): { timing: ScanTiming | null } | null {
    const last = this.keys.at(-1);
    if (last !== undefined && at - last.at > PAUSE_MS) this.keys = [];
    this.keys.push({ key, at });
    if (key !== 'Enter' && key !== 'Tab') return null;
    const timing = scanTiming(this.keys);
    this.keys = [];
    return { timing };
  }
}

export function scanText(timing: ScanTiming): string {
  const ending = timing.suffix === 'enter' ? 'Enter' : 'Tab';
  const count = Array.from(timing.code).length;
  return `Scanned ${timing.code}: ${count} characters in ${timing.totalMs} ms, ending with ${ending}.`;
}
