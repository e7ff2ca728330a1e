// @vitest-environment jsdom
// One item tile: what a tap does for an item that is sold out and one that is not.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, test } from 'vitest';
import ItemTile from './ItemTile.svelte';

let shown: Record<string, unknown> | null = null;

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
});

test.each([
  { soldOut: false, label: 'Add Soda, 6 × Can, KES 60, 4 in stock', shows: '4 in stock', flashes: true },
  { soldOut: true, label: 'Soda, sold out, 6 × Can, KES 60, 4 in stock', shows: 'Sold out', flashes: false },
])('sold out: $soldOut', ({ soldOut, label, shows, flashes }) => {
  let added = 0;
  shown = mount(ItemTile, {
    target: document.body,
    props: {
      name: 'Soda',
      priceCents: 6000,
      contents: '6 × Can',
      stock: '4 in stock',
      soldOut,
      picture: false,
      onadd: () => added++,
      onstep: () => {},
    },
  });
  const tap = document.querySelector('button.tap') as HTMLButtonElement;
  expect(tap.getAttribute('aria-label')).toBe(label);
  expect(document.querySelector('.stock')?.textContent).toBe(shows);
  tap.click();
  flushSync();
  expect(added).toBe(1);
  expect(tap.hasAttribute('data-flash')).toBe(flashes);
  expect(document.querySelector('.tile')?.classList.contains('compact')).toBe(true);
});
