// Barcode scanners type like a keyboard: a fast burst of characters closed by Enter or Tab. The detector tells
// such bursts from people typing by their timing, takes the characters back out of the field they fell into, lets
// the till core confirm the code and hands it to the router, which gives it to the screen that wants scans.

export interface ScannerSettings {
  /** Fewest characters of a scan. */
  minLength: number;
  /** Longest pause in milliseconds between two characters of one scan. */
  maxGapMs: number;
  /** The key that closes a scan. */
  suffix: 'enter' | 'tab';
}

/** One key press as the till core reads it; `at_ms` is on the page's monotonic clock, so only differences matter. */
export interface KeyEvent {
  key: string;
  at_ms: number;
}

/** The till core's answer to "classify_input". */
export type ClassifiedInput =
  | { kind: 'scan'; code: string }
  | { kind: 'typed'; text: string; submitted: boolean }
  | { kind: 'empty' };

export type ClassifyKeys = (keystrokes: KeyEvent[]) => Promise<ClassifiedInput>;

export type ScanHandler = (code: string) => void;

/** The parts of a key-down event the detector reads; a window's `KeyboardEvent` has them all. */
export interface KeyPress {
  readonly key: string;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly metaKey: boolean;
  readonly target: EventTarget | null;
  /** When the key was pressed, on the page's monotonic clock. */
  readonly timeStamp: number;
  preventDefault(): void;
  stopImmediatePropagation(): void;
}

interface TextField extends EventTarget {
  value: string;
}

interface Burst {
  keys: KeyEvent[];
  target: TextField | null;
  valueBefore: string;
}

// Key events reach the focused element, so the event's target is the field the characters land in.
function textFieldOf(target: EventTarget | null): TextField | null {
  const tag = (target as { tagName?: unknown } | null)?.tagName;
  if (typeof tag !== 'string') return null;
  const name = tag.toUpperCase();
  return name === 'INPUT' || name === 'TEXTAREA' ? (target as TextField) : null;
}

export class ScanRouter {
  // Newest last; entries are wrapped so that the same function pushed twice is removed one at a time.
  private readonly handlers: { handler: ScanHandler }[] = [];
  private queued: string[] = [];
  private holding = 0;

  /** Puts the handler on top; the returned function removes it again, wherever it then stands. */
  push(handler: ScanHandler): () => void {
    const entry = { handler };
    this.handlers.push(entry);
    return () => {
      const at = this.handlers.indexOf(entry);
      if (at >= 0) this.handlers.splice(at, 1);
    };
  }

  /** Queues codes until every hold is released; each release function counts once. */
  hold(): () => void {
    this.holding += 1;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holding = Math.max(0, this.holding - 1);
      if (this.holding > 0) return;
      const waiting = this.queued;
      this.queued = [];
      for (const code of waiting) this.deliver(code);
    };
  }

  deliver(code: string): void {
    if (this.holding > 0) {
      this.queued.push(code);
      return;
    }
    // With no screen listening the code is dropped.
    this.handlers.at(-1)?.handler(code);
  }
}

export class ScannerDetector {
  private settings: ScannerSettings;
  private burst: Burst | null = null;

  constructor(
    settings: ScannerSettings,
    private readonly classify: ClassifyKeys,
    private readonly router: Pick<ScanRouter, 'deliver'>,
  ) {
    this.settings = { ...settings };
  }

  /** A burst under way carries on under the new settings. */
  configure(settings: ScannerSettings): void {
    this.settings = { ...settings };
  }

  /** For the window's key-down events in the capture phase, so that it sees each key before any field does. */
  readonly handleKeyDown = (event: KeyPress): void => {
    if (event.ctrlKey || event.altKey || event.metaKey) {
      this.burst = null;
      return;
    }
    // The press's own time, not the time the page got to it: a page busy drawing must not stretch the gaps.
    const t = Math.round(event.timeStamp);
    const { minLength, maxGapMs, suffix } = this.settings;
    const closingKey = suffix === 'tab' ? 'Tab' : 'Enter';

    if (event.key === closingKey) {
      const burst = this.burst;
      this.burst = null;
      if (burst === null || !isScan(burst.keys, t, minLength, maxGapMs)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (burst.target !== null) {
        burst.target.value = burst.valueBefore;
        burst.target.dispatchEvent(new Event('input', { bubbles: true }));
      }
      void this.classifyAndDeliver([...burst.keys, { key: closingKey, at_ms: t }], burst.keys);
      return;
    }

    if (event.key.length !== 1) {
      this.burst = null;
      return;
    }

    const last = this.burst?.keys.at(-1);
    if (this.burst === null || last === undefined || t - last.at_ms > maxGapMs) {
      const target = textFieldOf(event.target);
      this.burst = { keys: [], target, valueBefore: target?.value ?? '' };
    }
    this.burst.keys.push({ key: event.key, at_ms: t });
  };

  // Each scan is delivered when its own answer arrives; a failed classification still delivers the characters.
  private async classifyAndDeliver(keystrokes: KeyEvent[], characters: KeyEvent[]): Promise<void> {
    let code = characters.map((k) => k.key).join('');
    try {
      const answer = await this.classify(keystrokes);
      if (answer.kind === 'scan') code = answer.code;
    } catch {
      // Keep the joined characters.
    }
    this.router.deliver(code);
  }
}

function isScan(keys: KeyEvent[], t: number, minLength: number, maxGapMs: number): boolean {
  const last = keys.at(-1);
  if (last === undefined || t - last.at_ms > 3 * maxGapMs) return false;
  if (keys.length < minLength) return false;
  for (let i = 1; i < keys.length; i++) {
    if (keys[i].at_ms - keys[i - 1].at_ms > maxGapMs) return false;
  }
  return true;
}
