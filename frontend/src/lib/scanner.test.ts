import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  ScannerDetector,
  ScanRouter,
  type ClassifiedInput,
  type ClassifyKeys,
  type KeyEvent,
  type KeyPress,
  type ScannerSettings,
} from './scanner';

const defaults: ScannerSettings = { minLength: 6, maxGapMs: 30, suffix: 'enter' };

// A focused field: a plain event target with the two things the detector reads.
class FakeField extends EventTarget {
  inputEvents: Event[] = [];
  constructor(
    readonly tagName: string,
    public value = '',
  ) {
    super();
    this.addEventListener('input', (e) => this.inputEvents.push(e));
  }
  get editable(): boolean {
    return this.tagName === 'INPUT' || this.tagName === 'TEXTAREA';
  }
}

class FakeKeyPress implements KeyPress {
  defaultPrevented = false;
  stopped = false;
  readonly timeStamp = performance.now();
  constructor(
    readonly key: string,
    readonly target: EventTarget | null,
    readonly ctrlKey = false,
    readonly altKey = false,
    readonly metaKey = false,
  ) {}
  preventDefault(): void {
    this.defaultPrevented = true;
  }
  stopImmediatePropagation(): void {
    this.stopped = true;
  }
}

interface Press {
  key: string;
  after: number;
  ctrl?: boolean;
  alt?: boolean;
  meta?: boolean;
}

// Characters `gap` ms apart, the first one `pause` ms after the key before.
function keys(text: string, gap = 10, pause = gap): Press[] {
  return [...text].map((key, i) => ({ key, after: i === 0 ? pause : gap }));
}

const enter = (after: number): Press => ({ key: 'Enter', after });
const tab = (after: number): Press => ({ key: 'Tab', after });

// Answers as the till core does for a clean burst: a scan of the characters before the closing key.
const scanOfCharacters: ClassifyKeys = async (keystrokes) => ({
  kind: 'scan',
  code: keystrokes
    .slice(0, -1)
    .map((k) => k.key)
    .join(''),
});

function till(settings: Partial<ScannerSettings> = {}, classify: ClassifyKeys = scanOfCharacters) {
  const router = new ScanRouter();
  const delivered: string[] = [];
  router.push((code) => delivered.push(code));
  const classified: KeyEvent[][] = [];
  const detector = new ScannerDetector({ ...defaults, ...settings }, (keystrokes) => {
    classified.push(keystrokes);
    return classify(keystrokes);
  }, router);

  let focused: EventTarget | null = null;
  const press = (p: Press): FakeKeyPress => {
    vi.advanceTimersByTime(p.after);
    const event = new FakeKeyPress(p.key, focused, p.ctrl, p.alt, p.meta);
    detector.handleKeyDown(event);
    // What the browser then does: an unprevented character lands in the focused field.
    if (!event.defaultPrevented && p.key.length === 1 && !p.ctrl && !p.alt && !p.meta && focused instanceof FakeField && focused.editable) {
      focused.value += p.key;
    }
    return event;
  };
  return {
    router,
    detector,
    delivered,
    classified,
    focus(target: EventTarget | null) {
      focused = target;
    },
    press,
    pressAll: (presses: Press[]) => presses.map(press),
  };
}

// Lets pending classifications answer.
const settle = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('scanner detection', () => {
  const cases: { name: string; suffix?: 'enter' | 'tab'; presses: Press[]; code: string | null }[] = [
    { name: 'six digits 10 ms apart closed by Enter 20 ms later are a scan', presses: [...keys('123456'), enter(20)], code: '123456' },
    { name: 'five digits are typing', presses: [...keys('12345'), enter(20)], code: null },
    { name: 'Enter 90 ms after the last digit still closes a scan', presses: [...keys('123456'), enter(90)], code: '123456' },
    { name: 'Enter 100 ms after the last digit is typing', presses: [...keys('123456'), enter(100)], code: null },
    { name: 'typing with pauses over 30 ms never forms a burst', presses: [...keys('12345678', 40), enter(10)], code: null },
    { name: 'a pause over 30 ms starts a new burst', presses: [...keys('123'), ...keys('456789', 10, 31), enter(20)], code: '456789' },
    {
      name: 'a key with Ctrl ends the burst and the rest starts a new one',
      presses: [...keys('123'), { key: 'c', after: 10, ctrl: true }, ...keys('456789'), enter(20)],
      code: '456789',
    },
    { name: 'a key with Ctrl leaves too few characters for a scan', presses: [...keys('1234'), { key: 'c', after: 10, ctrl: true }, ...keys('5678'), enter(20)], code: null },
    { name: 'a key with Alt ends the burst', presses: [...keys('123'), { key: 'x', after: 10, alt: true }, ...keys('4567'), enter(20)], code: null },
    { name: 'a key with Meta ends the burst', presses: [...keys('123'), { key: 'x', after: 10, meta: true }, ...keys('4567'), enter(20)], code: null },
    { name: 'Enter with Ctrl held is no scan', presses: [...keys('123456'), { key: 'Enter', after: 20, ctrl: true }], code: null },
    { name: 'a Shift key press ends the burst', presses: [...keys('123'), { key: 'Shift', after: 10 }, ...keys('456'), enter(20)], code: null },
    { name: 'characters after Shift form their own burst', presses: [...keys('12'), { key: 'Shift', after: 5 }, ...keys('ABCDEF'), enter(20)], code: 'ABCDEF' },
    { name: 'Backspace ends the burst', presses: [...keys('1234567'), { key: 'Backspace', after: 10 }, enter(10)], code: null },
    { name: 'with the suffix Enter, Tab ends the burst without a scan', presses: [...keys('123456'), tab(10), enter(10)], code: null },
    { name: 'with the suffix tab, Tab closes a scan', suffix: 'tab', presses: [...keys('123456'), tab(20)], code: '123456' },
    { name: 'with the suffix tab, Enter ends the burst without a scan', suffix: 'tab', presses: [...keys('123456'), enter(10), tab(10)], code: null },
    { name: 'a closing key without a burst is just a key', presses: [enter(500)], code: null },
  ];

  test.each(cases)('$name', async ({ suffix, presses, code }) => {
    const t = till({ suffix: suffix ?? 'enter' });
    const events = t.pressAll(presses);
    await settle();
    const closing = events.at(-1)!;
    expect(t.delivered).toEqual(code === null ? [] : [code]);
    expect(t.classified).toHaveLength(code === null ? 0 : 1);
    // A scan's closing key is swallowed; otherwise Enter or Tab acts as usual.
    expect(closing.defaultPrevented).toBe(code !== null);
    expect(closing.stopped).toBe(code !== null);
  });

  test('a burst whose keys the page gets to late is timed by when they were pressed', async () => {
    const t = till();
    const pressed = [...keys('123456'), enter(20)].map((p) => {
      vi.advanceTimersByTime(p.after);
      return new FakeKeyPress(p.key, null);
    });
    // The page handles the first three at once, is busy drawing for 100 ms, then handles the rest.
    for (const press of pressed.slice(0, 3)) t.detector.handleKeyDown(press);
    vi.advanceTimersByTime(100);
    for (const press of pressed.slice(3)) t.detector.handleKeyDown(press);
    await settle();
    expect(t.delivered).toEqual(['123456']);
  });

  test('the core is asked with the burst and the closing key, at whole milliseconds', async () => {
    const t = till();
    vi.advanceTimersByTime(1000.4);
    t.pressAll([...keys('4006381', 10.2), enter(20.3)]);
    await settle();
    expect(t.classified).toEqual([
      [
        { key: '4', at_ms: 1011 },
        { key: '0', at_ms: 1021 },
        { key: '0', at_ms: 1031 },
        { key: '6', at_ms: 1041 },
        { key: '3', at_ms: 1051 },
        { key: '8', at_ms: 1062 },
        { key: '1', at_ms: 1072 },
        { key: 'Enter', at_ms: 1092 },
      ],
    ]);
  });

  test('a scan into a field leaves the field as it was and tells the field', async () => {
    const t = till();
    const field = new FakeField('INPUT', 'ab');
    t.focus(field);
    t.pressAll(keys('123456'));
    expect(field.value).toBe('ab123456');
    t.press(enter(20));
    expect(field.value).toBe('ab');
    expect(field.inputEvents).toHaveLength(1);
    expect(field.inputEvents[0].bubbles).toBe(true);
    await settle();
    expect(t.delivered).toEqual(['123456']);
  });

  test('typing into a field keeps the characters and fires nothing', async () => {
    const t = till();
    const field = new FakeField('TEXTAREA', 'ab');
    t.focus(field);
    const events = t.pressAll([...keys('12345'), enter(20)]);
    await settle();
    expect(field.value).toBe('ab12345');
    expect(field.inputEvents).toHaveLength(0);
    expect(events.at(-1)!.defaultPrevented).toBe(false);
    expect(t.delivered).toEqual([]);
  });

  test('a focused element that is not a text field is left alone', async () => {
    const t = till();
    const button = new FakeField('BUTTON', 'pay');
    t.focus(button);
    t.pressAll([...keys('123456'), enter(20)]);
    await settle();
    expect(button.value).toBe('pay');
    expect(button.inputEvents).toHaveLength(0);
    expect(t.delivered).toEqual(['123456']);
  });

  test.each<{ name: string; answer: () => Promise<ClassifiedInput>; code: string }>([
    { name: 'a scan answer delivers its code', answer: async () => ({ kind: 'scan', code: '0123456' }), code: '0123456' },
    { name: 'a typed answer delivers the characters', answer: async () => ({ kind: 'typed', text: '123456', submitted: true }), code: '123456' },
    { name: 'an empty answer delivers the characters', answer: async () => ({ kind: 'empty' }), code: '123456' },
    { name: 'a failed classification delivers the characters', answer: () => Promise.reject({ code: 'database', message: 'locked' }), code: '123456' },
  ])('$name', async ({ answer, code }) => {
    const t = till({}, answer);
    t.pressAll([...keys('123456'), enter(20)]);
    await settle();
    expect(t.delivered).toEqual([code]);
  });

  test('two quick scans are delivered in the order their answers arrive', async () => {
    const answers: ((a: ClassifiedInput) => void)[] = [];
    const t = till({}, () => new Promise((resolve) => answers.push(resolve)));
    t.pressAll([...keys('111111'), enter(20), ...keys('222222', 10, 50), enter(20)]);
    expect(answers).toHaveLength(2);
    answers[1]({ kind: 'scan', code: '222222' });
    await settle();
    answers[0]({ kind: 'scan', code: '111111' });
    await settle();
    expect(t.delivered).toEqual(['222222', '111111']);
  });

  test('new settings apply to a burst under way', async () => {
    const t = till();
    t.pressAll(keys('1234'));
    t.detector.configure({ minLength: 4, maxGapMs: 30, suffix: 'tab' });
    const closing = t.press(tab(20));
    await settle();
    expect(closing.defaultPrevented).toBe(true);
    expect(t.delivered).toEqual(['1234']);
  });
});

describe('scan router', () => {
  test('the handler pushed last receives codes until it is removed', () => {
    const router = new ScanRouter();
    const got: string[] = [];
    const removeSale = router.push((c) => got.push(`sale:${c}`));
    const removeReturns = router.push((c) => got.push(`returns:${c}`));
    router.deliver('A');
    removeReturns();
    router.deliver('B');
    removeSale();
    router.deliver('C');
    expect(got).toEqual(['returns:A', 'sale:B']);
  });

  test('a remover takes its handler out wherever it stands, once', () => {
    const router = new ScanRouter();
    const got: string[] = [];
    const handler = (c: string) => got.push(c);
    const removeFirst = router.push(handler);
    const removeSecond = router.push(handler);
    const removeTop = router.push((c) => got.push(`top:${c}`));
    removeFirst();
    removeFirst();
    router.deliver('A');
    removeTop();
    router.deliver('B');
    removeSecond();
    router.deliver('C');
    expect(got).toEqual(['top:A', 'B']);
  });

  test('a code with no handler is dropped', () => {
    const router = new ScanRouter();
    router.deliver('lost');
    const got: string[] = [];
    router.push((c) => got.push(c));
    router.deliver('kept');
    expect(got).toEqual(['kept']);
  });

  test('codes wait until every hold is released, then reach the top handler in arrival order', () => {
    const router = new ScanRouter();
    const got: string[] = [];
    router.push((c) => got.push(`old:${c}`));
    const releaseDialog = router.hold();
    const releasePay = router.hold();
    router.deliver('A');
    releaseDialog();
    router.deliver('B');
    router.push((c) => got.push(c));
    expect(got).toEqual([]);
    releasePay();
    expect(got).toEqual(['A', 'B']);
    router.deliver('C');
    expect(got).toEqual(['A', 'B', 'C']);
  });

  test('releasing the same hold twice removes only one hold', () => {
    const router = new ScanRouter();
    const got: string[] = [];
    router.push((c) => got.push(c));
    const release = router.hold();
    const releaseOther = router.hold();
    release();
    release();
    router.deliver('A');
    expect(got).toEqual([]);
    releaseOther();
    expect(got).toEqual(['A']);
  });
});
