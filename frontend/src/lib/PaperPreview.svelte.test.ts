// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, test } from 'vitest';
import PaperPreview from './PaperPreview.svelte';

let shown: Record<string, unknown> | null = null;

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

test('the text is kept as plain text with its spaces and line breaks, under its label', () => {
  const text = '  Grill   #14\n<b>Burger</b> & chips\n';
  shown = mount(PaperPreview, { target: document.body, props: { text, label: 'Ticket 14' } });
  flushSync();
  const paper = document.querySelector('[role="region"]')!;
  expect(paper.getAttribute('aria-label')).toBe('Ticket 14');
  expect(paper.textContent).toBe(text);
  expect(paper.querySelector('b')).toBeNull();
});
