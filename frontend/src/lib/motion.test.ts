import type { TransitionConfig } from 'svelte/transition';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  baseTransition,
  collapseLeave,
  countDisplayValue,
  cubicBezier,
  DirectionPulse,
  flashMap,
  type FlashMap,
  FreshTracker,
  listItemEnter,
  motionDuration,
  motionEasings,
  Pulse,
  slideDirection,
  stepEnter,
  stepLeave,
  toastEnter,
  toastLeave,
} from './motion.svelte';

function emulateReducedMotion(reduce: boolean) {
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: reduce && query === '(prefers-reduced-motion: reduce)',
  }));
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('cubicBezier', () => {
  it('starts at 0, ends at 1 and only rises in between for the standard curve', () => {
    const standard = cubicBezier(0.2, 0, 0, 1);
    expect(standard(0)).toBe(0);
    expect(standard(1)).toBe(1);
    let previous = 0;
    for (let i = 1; i < 100; i++) {
      const value = standard(i / 100);
      expect(value).toBeGreaterThanOrEqual(previous);
      expect(value).toBeLessThanOrEqual(1);
      previous = value;
    }
    expect(standard(0.5)).toBeGreaterThan(0.5);
  });

  it.each([
    { curve: [0.25, 0.1, 0.25, 1], t: 0.5, eased: 0.8024 },
    { curve: [0.42, 0, 1, 1], t: 0.5, eased: 0.3153 },
    { curve: [1 / 3, 1 / 3, 2 / 3, 2 / 3], t: 0.3, eased: 0.3 },
    { curve: [0.2, 0, 0, 1], t: -0.5, eased: 0 },
    { curve: [0.2, 0, 0, 1], t: 1.5, eased: 1 },
  ])('eases $t on $curve to $eased', ({ curve, t, eased }) => {
    const [x1, y1, x2, y2] = curve;
    expect(cubicBezier(x1, y1, x2, y2)(t)).toBeCloseTo(eased, 3);
  });

  it('gives the counting total a cubic ease-out', () => {
    expect(motionEasings.total(0)).toBe(0);
    expect(motionEasings.total(0.5)).toBe(0.875);
    expect(motionEasings.total(1)).toBe(1);
  });
});

describe('motionDuration', () => {
  it('keeps the duration when motion is welcome or the system cannot be asked', () => {
    expect(motionDuration(180)).toBe(180);
    emulateReducedMotion(false);
    expect(motionDuration(180)).toBe(180);
  });

  it('is 0 under reduced motion', () => {
    emulateReducedMotion(true);
    expect(motionDuration(180)).toBe(0);
  });
});

function fakeElement(height = 40) {
  const attributes = new Map<string, string>([['aria-hidden', 'true']]);
  return {
    style: { pointerEvents: 'none' } as Record<string, string>,
    inert: true,
    attributes,
    setAttribute: (name: string, value: string) => attributes.set(name, value),
    removeAttribute: (name: string) => attributes.delete(name),
    getBoundingClientRect: () => ({ height }),
  };
}

type FakeElement = ReturnType<typeof fakeElement>;

const transitions: { name: string; run: (node: FakeElement) => TransitionConfig; delay: number; duration: number }[] = [
  { name: 'toastEnter', run: (n) => toastEnter(n as never), delay: 0, duration: 200 },
  { name: 'toastLeave', run: (n) => toastLeave(n as never), delay: 0, duration: 140 },
  { name: 'stepEnter', run: (n) => stepEnter(n as never, { direction: 'forward' }), delay: 110, duration: 230 },
  { name: 'stepLeave', run: (n) => stepLeave(n as never, { direction: 'forward' }), delay: 0, duration: 110 },
  { name: 'baseTransition', run: (n) => baseTransition(n as never), delay: 0, duration: 180 },
  { name: 'listItemEnter', run: (n) => listItemEnter(n as never), delay: 0, duration: 220 },
  { name: 'collapseLeave', run: (n) => collapseLeave(n as never), delay: 0, duration: 300 },
];

describe('transitions', () => {
  it.each(transitions)('$name takes its delay and duration from the motion tokens', ({ run, delay, duration }) => {
    const config = run(fakeElement());
    expect(config.delay).toBe(delay);
    expect(config.duration).toBe(duration);
  });

  it.each(transitions)('$name happens at once under reduced motion', ({ run }) => {
    emulateReducedMotion(true);
    const config = run(fakeElement());
    expect(config.delay).toBe(0);
    expect(config.duration).toBe(0);
  });

  it('enters a list entry at once when it is not fresh', () => {
    expect(listItemEnter(fakeElement() as never, { fresh: false }).duration).toBe(0);
  });

  it.each([
    { direction: 'forward', enterFrom: 'translateX(32px)', leaveTo: 'translateX(-16px)' },
    { direction: 'back', enterFrom: 'translateX(-32px)', leaveTo: 'translateX(16px)' },
  ] as const)('moves wizard steps the $direction way', ({ direction, enterFrom, leaveTo }) => {
    expect(stepEnter(fakeElement() as never, { direction }).css?.(0, 1)).toContain(enterFrom);
    expect(stepLeave(fakeElement() as never, { direction }).css?.(0, 1)).toContain(leaveTo);
  });

  it('hides a leaving step from touch and assistive technology, and gives an entering one back', () => {
    const leaving = fakeElement();
    leaving.style.pointerEvents = '';
    leaving.inert = false;
    leaving.attributes.clear();
    stepLeave(leaving as never, { direction: 'back' });
    expect(leaving.style.pointerEvents).toBe('none');
    expect(leaving.inert).toBe(true);
    expect(leaving.attributes.get('aria-hidden')).toBe('true');

    const entering = fakeElement();
    stepEnter(entering as never, { direction: 'back' });
    expect(entering.style.pointerEvents).toBe('');
    expect(entering.inert).toBe(false);
    expect(entering.attributes.has('aria-hidden')).toBe(false);
  });

  it('collapses a leaving entry from its measured height and gap', () => {
    const node = fakeElement(60);
    const { css } = collapseLeave(node as never, { gap: 10 });
    expect(node.style.pointerEvents).toBe('none');
    expect(css?.(0.5, 0.5)).toContain('height: 30px; margin-bottom: 5px;');
    expect(css?.(0.5, 0.5)).toContain('opacity: 0.8;');
    expect(css?.(0.5, 0.5)).toContain('scale(0.98)');
    expect(css?.(1, 0)).toContain('opacity: 1;');
  });

  it('measures the entries of a list once when several leave in one task, afresh in the next', async () => {
    const heights = [10, 20, 30];
    let reads = 0;
    const parent = { children: [] as object[] };
    parent.children = heights.map((_, i) => ({
      ...fakeElement(),
      parentElement: parent,
      getBoundingClientRect: () => (reads++, { height: heights[i] }),
    }));
    const [, second, third] = parent.children;
    const leave = (node: object) => collapseLeave(node as never).css?.(1, 0);
    expect([leave(second), leave(third)]).toEqual([
      expect.stringContaining('height: 20px;'),
      expect.stringContaining('height: 30px;'),
    ]);
    expect(reads).toBe(3);
    await Promise.resolve();
    heights[1] = 50;
    expect(leave(second)).toContain('height: 50px;');
  });
});

describe('pulses', () => {
  it('alternates a pulse between a and b', () => {
    const pulse = new Pulse();
    expect(pulse.value).toBe('');
    const seen = [1, 2, 3].map(() => (pulse.fire(), pulse.value));
    expect(seen).toEqual(['a', 'b', 'a']);
  });

  it('puts the direction in front of the alternating letter', () => {
    const pulse = new DirectionPulse();
    expect(pulse.value).toBe('');
    const seen = (['right', 'right', 'left', 'swap'] as const).map((d) => (pulse.go(d), pulse.value));
    expect(seen).toEqual(['right-a', 'right-b', 'left-a', 'swap-b']);
  });
});

describe('slideDirection', () => {
  it.each([
    { from: [1, 2], to: [1, 3], direction: 'right' },
    { from: [2], to: [1, 5], direction: 'left' },
    { from: [0, 0], to: [0], direction: 'left' },
    { from: [0], to: [0, 0], direction: 'right' },
    { from: [3, 1], to: [3, 1], direction: 'swap' },
    { from: [], to: [], direction: 'swap' },
  ])('from $from to $to slides $direction', ({ from, to, direction }) => {
    expect(slideDirection(from, to)).toBe(direction);
  });
});

type FlashCase = { previous: FlashMap; keys: string[]; flashed: string[]; next: Record<string, string> };

const flashCases: FlashCase[] = [
  { previous: { x: 'a' }, keys: ['x', 'y'], flashed: ['x', 'y'], next: { x: 'b', y: 'a' } },
  { previous: { x: 'a' }, keys: ['x', 'y'], flashed: [], next: { x: 'a' } },
  { previous: { x: 'b' }, keys: ['x'], flashed: ['x'], next: { x: 'a' } },
  { previous: { x: 'a', gone: 'b' }, keys: ['x'], flashed: ['gone'], next: { x: 'a' } },
];

describe('flashMap', () => {
  it.each(flashCases)('flashing $flashed of $keys after $previous gives $next', ({ previous, keys, flashed, next }) => {
    expect(flashMap(previous, keys, flashed)).toEqual(next);
  });
});

describe('countDisplayValue', () => {
  it.each([
    { current: 12345.6, start: 10000, end: 20000, shown: 12300 },
    { current: 12345.6, start: 10050, end: 20000, shown: 12346 },
    { current: 12345.6, start: 10000, end: 20050, shown: 12346 },
    { current: 19999.7, start: 10000, end: 20000, shown: 20000 },
    { current: 10049, start: 10000, end: 20000, shown: 10000 },
  ])('shows $shown at $current on the way from $start to $end', ({ current, start, end, shown }) => {
    expect(countDisplayValue(current, start, end)).toBe(shown);
  });
});

describe('FreshTracker', () => {
  it('marks one to three new entries fresh, and a larger batch none', () => {
    const tracker = new FreshTracker<number>();
    expect(tracker.update([1, 2])).toEqual([]);
    expect([...tracker.fresh]).toEqual([]);

    expect(tracker.update([1, 2, 3])).toEqual([3]);
    expect([...tracker.fresh]).toEqual([3]);

    expect(tracker.update([1, 2, 3, 4, 5, 6, 7])).toEqual([4, 5, 6, 7]);
    expect([...tracker.fresh]).toEqual([]);
  });

  it('forgets entries that left, so one coming back is news again', () => {
    const tracker = new FreshTracker<string>();
    tracker.update(['a', 'b']);
    tracker.update(['a']);
    expect(tracker.update(['a', 'b'])).toEqual(['b']);
  });

  it('does not count an entry the screen made itself', () => {
    const tracker = new FreshTracker<string>();
    tracker.update(['a']);
    tracker.know('mine');
    expect(tracker.update(['a', 'mine', 'theirs'])).toEqual(['theirs']);
    expect([...tracker.fresh]).toEqual(['theirs']);
  });

  it('still does not count it when lists without it come first, but does once it has left again', () => {
    const tracker = new FreshTracker<string>();
    tracker.update(['a']);
    tracker.know('back');
    tracker.update(['a']);
    expect(tracker.update(['a', 'back'])).toEqual([]);
    tracker.update(['a']);
    expect(tracker.update(['a', 'back'])).toEqual(['back']);
  });

  it('treats the first list after a reset as already seen', () => {
    const tracker = new FreshTracker<string>();
    tracker.update(['a']);
    tracker.update(['a', 'b']);
    tracker.reset();
    expect([...tracker.fresh]).toEqual([]);
    expect(tracker.update(['a', 'b', 'c'])).toEqual([]);
    expect(tracker.update(['a', 'b', 'c', 'd'])).toEqual(['d']);
  });
});
