// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, expect, test } from 'vitest';
import SkeletonPanel from './SkeletonPanel.svelte';

let shown: Record<string, unknown> | null = null;

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
});

test('a status region with its label and rows whose first bars cycle through five widths', () => {
  shown = mount(SkeletonPanel, { target: document.body, props: { rows: 6, label: 'Loading the report' } });
  flushSync();
  const panel = document.querySelector('[role="status"]')!;
  expect(panel.getAttribute('aria-label')).toBe('Loading the report');
  const rows = panel.querySelectorAll('.skeleton-row');
  expect(Array.from(rows, (row) => row.getAttribute('aria-hidden'))).toEqual(Array(6).fill('true'));
  expect(Array.from(rows, (row) => (row.firstElementChild as HTMLElement).style.width)).toEqual([
    '70%', '52%', '62%', '45%', '58%', '70%',
  ]);
});

test('by default four rows labelled "Loading"', () => {
  shown = mount(SkeletonPanel, { target: document.body });
  flushSync();
  expect(document.querySelector('[role="status"]')!.getAttribute('aria-label')).toBe('Loading');
  expect(document.querySelectorAll('.skeleton-row')).toHaveLength(4);
});
