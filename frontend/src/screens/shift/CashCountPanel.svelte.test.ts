// @vitest-environment jsdom
// Counting cash by notes and coins or as one typed total, with both values bound back to the parent.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import CashCountPanel from './CashCountPanel.svelte';
import { piecesFromText, type Breakdown } from './cashCount';

let shown: Record<string, unknown> | null = null;
let bound: { totalCents: number; breakdown: Breakdown | null };

function show(): void {
  bound = { totalCents: 0, breakdown: null };
  shown = mount(CashCountPanel, {
    target: document.body,
    props: {
      get totalCents() {
        return bound.totalCents;
      },
      set totalCents(value: number) {
        bound.totalCents = value;
      },
      get breakdown() {
        return bound.breakdown;
      },
      set breakdown(value: Breakdown | null) {
        bound.breakdown = value;
      },
    },
  });
  flushSync();
}

function press(label: string, times = 1): void {
  const button = document.querySelector<HTMLButtonElement>(`button[aria-label="${label}"]`)!;
  for (let i = 0; i < times; i++) button.click();
  flushSync();
}

function box(label: string): HTMLInputElement {
  return document.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
}

function type(field: HTMLInputElement, text: string): void {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function toggle(text: string): void {
  Array.from(document.querySelectorAll('button'))
    .find((b) => b.textContent?.trim() === text)!
    .click();
  flushSync();
}

function counted(): string {
  return document.querySelector('.foot')?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

beforeEach(show);

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

describe('counting by pieces', () => {
  test('2 × 1,000 and 3 × 50 give KES 2,150 with only the counted keys in the breakdown', () => {
    press('One more KES 1,000', 2);
    type(box('Number of KES 50 notes'), '3');
    expect(bound).toEqual({ totalCents: 215000, breakdown: { '1000': 2, '50': 3 } });
    expect(counted()).toBe('Counted KES 2,150');
    expect(document.querySelector('.denomination')?.textContent).toContain('KES 2,000');
  });

  test.each([
    ['12a3', 123],
    ['123456', 99999],
    ['abc', 0],
    ['', 0],
  ])('typing %s in a pieces box reads as %i', (text, pieces) => {
    expect(piecesFromText(text)).toBe(pieces);
    type(box('Number of KES 1 coins'), text);
    expect(bound.totalCents).toBe(pieces * 100);
    expect(box('Number of KES 1 coins').value).toBe(pieces === 0 ? '' : String(pieces));
  });

  test('the minus button stops at 0 and nothing counted is a null breakdown', () => {
    press('One more KES 20');
    press('One fewer KES 20', 3);
    expect(bound).toEqual({ totalCents: 0, breakdown: null });
  });
});

describe('total only', () => {
  test.each([
    ['1,250.5', 125050],
    ['KES 300', 30000],
    ['twelve', 0],
    ['1.234', 0],
  ])('"%s" gives %i cents and a null breakdown', (text, cents) => {
    press('One more KES 500');
    toggle('Enter total only');
    expect(document.body.textContent).toContain('Total counted');
    const field = document.querySelector<HTMLInputElement>('input[inputmode="decimal"]')!;
    expect(document.activeElement).toBe(field);
    type(field, text);
    expect(bound).toEqual({ totalCents: cents, breakdown: null });
  });

  test('switching back shows the earlier pieces and their total', () => {
    press('One more KES 200', 4);
    toggle('Enter total only');
    type(document.querySelector<HTMLInputElement>('input[inputmode="decimal"]')!, '50');
    toggle('Count notes and coins');
    expect(box('Number of KES 200 notes').value).toBe('4');
    expect(bound).toEqual({ totalCents: 80000, breakdown: { '200': 4 } });
    expect(counted()).toBe('Counted KES 800');
  });
});
