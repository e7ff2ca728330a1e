// Picks scanner bursts out of the key presses of the setup wizard's scanner step.
import { scanTiming, type Keystroke, type ScanTiming } from '../../lib/scan_timing';

// Keys further apart than this belong to different bursts.
const BURST_GAP_MS = 80;
const MIN_KEYS = 4;

export interface Press {
  key: string;
  shiftKey: boolean;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
}

export class ScanCapture {
  private keys: Keystroke[] = [];

  /** Takes one key press at `at` (ms); answers the scan it ends, or null. */
  press(event: Press, at: number): ScanTiming | null {
    const last = this.keys.at(-1);
    if (last !== undefined && at - last.at > BURST_GAP_MS) this.keys = [];
    const plain = !event.altKey && !event.ctrlKey && !event.metaKey;
    if ((event.key === 'Enter' || event.key === 'Tab') && plain && !event.shiftKey) {
      const burst = this.keys;
      this.keys = [];
      if (burst.length < MIN_KEYS) return null;
      return scanTiming([...burst, { key: event.key, at }]);
    }
    if (event.key.length === 1 && plain) this.keys.push({ key: event.key, at });
    return null;
  }
}
