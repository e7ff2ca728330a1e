import { describe, expect, test } from 'vitest';
import { scanTiming, type Keystroke } from './scan_timing';

/** Characters `gaps` apart (one gap per step, the last repeated), then the ending key `after` ms later. */
function burst(code: string, gaps: number[], end: string, after = 5): Keystroke[] {
  const keys: Keystroke[] = [];
  let at = 1000;
  Array.from(code).forEach((key, i) => {
    if (i > 0) at += gaps[Math.min(i - 1, gaps.length - 1)];
    keys.push({ key, at });
  });
  keys.push({ key: end, at: at + after });
  return keys;
}

describe('scan timing', () => {
  test.each([
    { name: 'five characters 10 ms apart and Enter', keys: burst('12345', [10], 'Enter'), gap: 20, suffix: 'enter' },
    { name: 'a largest gap of 60 ms', keys: burst('123456', [10, 60, 10], 'Enter'), gap: 120, suffix: 'enter' },
    { name: 'gaps up to 40 ms and Tab', keys: burst('ABCDEF', [40, 12], 'Tab'), gap: 80, suffix: 'tab' },
    { name: 'a gap of 80 ms, the most a scan may have', keys: burst('1234', [80], 'Enter'), gap: 160, suffix: 'enter' },
    { name: 'a fractional gap rounded up', keys: burst('1234', [30.2], 'Enter'), gap: 61, suffix: 'enter' },
    { name: 'a gap of 2 ms held to 20', keys: burst('1234', [2], 'Enter'), gap: 20, suffix: 'enter' },
  ])('recognises $name', ({ keys, gap, suffix }) => {
    expect(scanTiming(keys)).toMatchObject({ maxGapMs: gap, suffix });
  });

  test('answers the code and the time from the first character to the ending key', () => {
    expect(scanTiming(burst('40012345', [10], 'Enter', 7))).toEqual({
      code: '40012345',
      suffix: 'enter',
      maxGapMs: 20,
      totalMs: 77,
    });
  });

  test('leaves out named keys such as Shift between the characters', () => {
    const keys: Keystroke[] = [
      { key: 'Shift', at: 0 },
      { key: 'A', at: 1 },
      { key: 'B', at: 11 },
      { key: 'Shift', at: 12 },
      { key: 'C', at: 21 },
      { key: 'D', at: 31 },
      { key: 'Enter', at: 35 },
    ];
    expect(scanTiming(keys)?.code).toBe('ABCD');
  });

  test.each([
    { name: 'a largest gap of 81 ms', keys: burst('12345', [10, 81], 'Enter') },
    { name: 'three characters and Tab', keys: burst('123', [10], 'Tab') },
    { name: 'an ending key other than Enter or Tab', keys: burst('123456', [10], 'Escape') },
    { name: 'nothing at all', keys: [] },
  ])('answers nothing for $name', ({ keys }) => {
    expect(scanTiming(keys)).toBeNull();
  });
});
