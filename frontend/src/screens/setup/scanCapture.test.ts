import { describe, expect, test } from 'vitest';
import { ScanCapture, type Press } from './scanCapture';

const plain = { shiftKey: false, altKey: false, ctrlKey: false, metaKey: false };

function run(presses: [string, number, Partial<Press>?][]) {
  const capture = new ScanCapture();
  return presses.map(([key, at, mods]) => capture.press({ key, ...plain, ...mods }, at));
}

describe('scan capture', () => {
  test('a burst of six characters and Tab is a scan ending with tab', () => {
    const found = run([['A', 0], ['B', 40], ['C', 60], ['D', 80], ['E', 100], ['F', 120], ['Tab', 125]]);
    expect(found.at(-1)).toMatchObject({ code: 'ABCDEF', suffix: 'tab', maxGapMs: 80 });
  });

  test.each([
    { name: 'three characters', presses: [['1', 0], ['2', 10], ['3', 20], ['Enter', 25]] },
    { name: 'Shift with Enter', presses: [['1', 0], ['2', 10], ['3', 20], ['4', 30], ['Enter', 35, { shiftKey: true }]] },
    { name: 'Ctrl with a character', presses: [['1', 0], ['2', 10], ['3', 20], ['4', 30, { ctrlKey: true }], ['Enter', 35]] },
  ] as { name: string; presses: [string, number, Partial<Press>?][] }[])('$name is no scan', ({ presses }) => {
    expect(run(presses).at(-1)).toBeNull();
  });

  test('keys more than 80 ms after the last one start a new burst', () => {
    const found = run([['9', 0], ['9', 10], ['1', 200], ['2', 210], ['3', 220], ['4', 230], ['Enter', 240]]);
    expect(found.at(-1)?.code).toBe('1234');
  });

  test('an Enter long after the burst drops it', () => {
    const found = run([['1', 0], ['2', 10], ['3', 20], ['4', 30], ['Enter', 200]]);
    expect(found.at(-1)).toBeNull();
  });
});
