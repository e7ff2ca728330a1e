// @vitest-environment jsdom
// The totals: the rows in order, the total line, and the exact figure for screen readers.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, test } from 'vitest';
import TotalsList from './TotalsList.svelte';

let shown: Record<string, unknown> | null = null;

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
});

function rowTexts(): string[] {
  return Array.from(document.querySelectorAll('.row')).map((row) =>
    Array.from(row.querySelectorAll('dt, dd > span:first-child, dd:not(:has(span))'))
      .map((cell) => cell.textContent)
      .join(' = '),
  );
}

test('rows, then the total under its label; positive rows marked', () => {
  shown = mount(TotalsList, {
    target: document.body,
    props: {
      rows: [
        { label: 'Subtotal, 2 items', value: 'KES 120' },
        { label: 'Offers', value: '\u2212KES 20', positive: true },
      ],
      totalCents: 10000,
    },
  });
  expect(rowTexts()).toEqual(['Subtotal, 2 items = KES 120', 'Offers = \u2212KES 20', 'Total = KES 100']);
  expect(document.querySelectorAll('.positive-text')).toHaveLength(1);
});

test('a new total is read out exactly and the line is marked while pricing', () => {
  const props = $state({ rows: [], totalCents: 10000, pricing: true, label: 'Left to pay' });
  shown = mount(TotalsList, { target: document.body, props });
  expect(document.querySelector('.total')?.getAttribute('aria-busy')).toBe('true');
  expect(document.querySelector('.total dt')?.textContent).toBe('Left to pay');
  props.totalCents = 12345;
  props.pricing = false;
  flushSync();
  expect(document.querySelector('.total .visually-hidden')?.textContent).toBe('KES 123.45');
  expect(document.querySelector('.total')?.getAttribute('aria-busy')).toBe('false');
});
