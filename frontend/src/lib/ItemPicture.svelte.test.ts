// @vitest-environment jsdom
// An item's picture: the image while it loads, the initials when there is none or it cannot be shown.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, test } from 'vitest';
import ItemLineRow from './ItemLineRow.svelte';
import ItemPicture from './ItemPicture.svelte';

let shown: Record<string, unknown> | null = null;

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

test('without a source the initials show', () => {
  shown = mount(ItemPicture, { target: document.body, props: { name: 'Coca Cola 500ml', source: null } });
  expect(document.querySelector('img')).toBeNull();
  expect(document.querySelector('.initials')?.textContent).toBe('CC');
  expect(document.querySelector('.picture')?.getAttribute('aria-hidden')).toBe('true');
});

test('a picture that fails shows the initials, is not retried, and a new source is tried', () => {
  const props = $state({ name: 'Milk', source: 'asset://localhost/a.jpg' as string | null, size: 'thumb' as const });
  shown = mount(ItemPicture, { target: document.body, props });
  const img = document.querySelector('img')!;
  expect(img.getAttribute('loading')).toBe('lazy');
  expect(img.getAttribute('alt')).toBe('');
  img.dispatchEvent(new Event('error'));
  flushSync();
  expect(document.querySelector('img')).toBeNull();
  expect(document.querySelector('.thumb .initials')?.textContent).toBe('MI');
  props.source = 'asset://localhost/a.jpg';
  flushSync();
  expect(document.querySelector('img')).toBeNull();
  props.source = 'asset://localhost/b.jpg';
  flushSync();
  expect(document.querySelector('img')?.getAttribute('src')).toBe('asset://localhost/b.jpg');
});

test('a line row shows a thumb, the name, its details and the amount', () => {
  shown = mount(ItemLineRow, { target: document.body, props: { name: 'Bread', amount: 'KES 60' } });
  expect(document.querySelector('.thumb')).not.toBeNull();
  expect(document.querySelector('.name')?.textContent).toBe('Bread');
  expect(document.querySelector('.amount')?.textContent).toBe('KES 60');
  unmount(shown);
  shown = mount(ItemLineRow, { target: document.body, props: { name: 'Bread', picture: false } });
  expect(document.querySelector('.thumb')).toBeNull();
  expect(document.querySelector('.amount')).toBeNull();
});
