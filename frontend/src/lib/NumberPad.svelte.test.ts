// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, test } from 'vitest';
import NumberPad from './NumberPad.svelte';

let shown: Record<string, unknown> | null = null;

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

function keyNames(): string[] {
  return Array.from(document.querySelectorAll('button')).map((b) => b.getAttribute('aria-label') ?? b.textContent!.trim());
}

function press(name: string): void {
  const key = Array.from(document.querySelectorAll('button')).find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent!.trim()) === name,
  );
  key!.click();
  flushSync();
}

describe('the number pad', () => {
  test.each([
    { decimals: 0, keys: ['7', '8', '9', '4', '5', '6', '1', '2', '3', '00', '0', 'Delete last digit'] },
    { decimals: 2, keys: ['7', '8', '9', '4', '5', '6', '1', '2', '3', 'Decimal point', '0', 'Delete last digit'] },
  ])('with $decimals decimals shows its twelve keys', ({ decimals, keys }) => {
    shown = mount(NumberPad, { target: document.body, props: { decimals } });
    expect(keyNames()).toEqual(keys);
    expect(document.querySelector('[role="group"]')?.getAttribute('aria-label')).toBe('Number pad');
  });

  test('types into the value it shares with its owner', () => {
    const props = $state({ value: '12', decimals: 2 });
    shown = mount(NumberPad, { target: document.body, props });
    press('Decimal point');
    press('5');
    press('0');
    press('7');
    expect(props.value).toBe('12.50');
    props.value = '';
    flushSync();
    press('Delete last digit');
    press('3');
    expect(props.value).toBe('3');
  });
});
