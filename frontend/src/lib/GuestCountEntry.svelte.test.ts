// @vitest-environment jsdom
// The guest count field and the stepper through their buttons, as a waiter presses them.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, test } from 'vitest';
import GuestCountEntry from './GuestCountEntry.svelte';
import Stepper from './Stepper.svelte';

let shown: Record<string, unknown> | null = null;

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

function press(label: string) {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => b.textContent?.trim() === label || b.getAttribute('aria-label') === label,
  );
  if (!found) throw new Error(`no button ${label}`);
  found.click();
  flushSync();
}

describe('the guest count', () => {
  test.each([
    { name: 'empty shows 0', start: '', keys: [], value: '', figure: '0' },
    { name: 'a fourth digit is ignored', start: '', keys: ['1', '2', '3', '4'], value: '123', figure: '123' },
    { name: '"00" on empty gives 0', start: '', keys: ['00'], value: '0', figure: '0' },
    { name: 'a digit on a lone 0 replaces it', start: '', keys: ['0', '6'], value: '6', figure: '6' },
    { name: 'delete takes the last digit', start: '', keys: ['1', '2', 'Delete last digit'], value: '1', figure: '1' },
    { name: 'the count it opens with is replaced by the first digit', start: '2', keys: ['3'], value: '3', figure: '3' },
    { name: 'then the digits add up', start: '2', keys: ['1', '0'], value: '10', figure: '10' },
    { name: 'delete as the first key clears the count it opens with', start: '12', keys: ['Delete last digit'], value: '', figure: '0' },
  ])('$name', ({ start, keys, value, figure }) => {
    const props = $state({ label: 'Guests', value: start });
    shown = mount(GuestCountEntry, { target: document.body, props });
    for (const key of keys) press(key);
    expect(props.value).toBe(value);
    expect(document.querySelector('output')?.textContent).toBe(figure);
    expect(document.querySelector('[role="group"]')?.getAttribute('aria-labelledby')).toBeTruthy();
    expect(document.body.textContent).toContain('Guests');
    expect(Array.from(document.querySelectorAll('button')).some((b) => b.textContent === '.')).toBe(false);
  });
});

describe('the guest count typed on the keyboard', () => {
  function type(key: string, target: EventTarget = document.body): KeyboardEvent {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    flushSync();
    return event;
  }

  test('digits and Backspace count as taps, the first replacing the count it opens with', () => {
    const props = $state({ label: 'Guests', value: '2' });
    shown = mount(GuestCountEntry, { target: document.body, props });
    flushSync();
    expect(type('2').defaultPrevented).toBe(true);
    type('3');
    expect(props.value).toBe('23');
    type('Backspace');
    expect(props.value).toBe('2');
    expect(type('a').defaultPrevented).toBe(false);
    expect(props.value).toBe('2');
  });

  test('keys typed into a field, or with a dialog over the count, are left alone', () => {
    const props = $state({ label: 'Guests', value: '4' });
    shown = mount(GuestCountEntry, { target: document.body, props });
    flushSync();
    const field = document.body.appendChild(document.createElement('input'));
    type('7', field);
    const over = document.body.appendChild(document.createElement('div'));
    over.setAttribute('role', 'dialog');
    over.setAttribute('aria-modal', 'true');
    type('8', over);
    expect(props.value).toBe('4');
    over.remove();
    type('9');
    expect(props.value).toBe('9');
  });
});

describe('the stepper', () => {
  test.each([
    { name: 'at its minimum minus is off', value: 1, disabled: ['One less'] },
    { name: 'at its maximum plus is off', value: 99, disabled: ['One more'] },
    { name: 'between, both work', value: 5, disabled: [] },
  ])('$name', ({ value, disabled }) => {
    const props = $state({ value });
    shown = mount(Stepper, { target: document.body, props });
    const off = Array.from(document.querySelectorAll('button')).filter((b) => b.disabled).map((b) => b.getAttribute('aria-label'));
    expect(off).toEqual(disabled);
  });

  test('plus and minus change the value within its bounds, under the labels given', () => {
    const props = $state({ value: 2, min: 2, max: 3, lessLabel: 'Fewer guests', moreLabel: 'More guests' });
    shown = mount(Stepper, { target: document.body, props });
    press('More guests');
    expect(props.value).toBe(3);
    press('Fewer guests');
    press('Fewer guests');
    expect(props.value).toBe(2);
    expect(document.querySelector('[aria-live="polite"]')?.textContent).toBe('2');
  });
});
