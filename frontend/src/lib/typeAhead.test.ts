// @vitest-environment jsdom
// Keys typed while a screen is on its way: which are kept, and that they are handed on once.
import { afterEach, describe, expect, test } from 'vitest';
import { TypeAhead } from './typeAhead';

function press(target: EventTarget, key: string, modifiers: KeyboardEventInit = {}): void {
  target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers }));
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('type-ahead', () => {
  test.each<[string, () => EventTarget, string, KeyboardEventInit, string]>([
    ['digits and a point on the tapped button', () => document.body.appendChild(document.createElement('button')), '12.5', {}, '12.5'],
    ['digits on the page', () => document.body, '500', {}, '500'],
    ['letters and Enter', () => document.body, 'c\n', {}, ''],
    ['digits with Ctrl', () => document.body, '12', { ctrlKey: true }, ''],
    ['digits into a text field', () => document.body.appendChild(document.createElement('input')), '12', {}, ''],
  ])('keeps %s as "%s"', (_case, target, keys, modifiers, kept) => {
    const ahead = new TypeAhead();
    ahead.start(window);
    const on = target();
    for (const key of keys) press(on, key === '\n' ? 'Enter' : key, modifiers);
    expect(ahead.take()).toBe(kept);
  });

  test('a key another handler took is not kept', () => {
    const ahead = new TypeAhead();
    ahead.start(window);
    document.body.addEventListener('keydown', (event) => event.preventDefault(), { once: true });
    press(document.body, '1');
    press(document.body, '2');
    expect(ahead.take()).toBe('2');
  });

  test('is handed on once, and keeps nothing after that until started again', () => {
    const ahead = new TypeAhead();
    ahead.start(window);
    press(document.body, '5');
    expect(ahead.take()).toBe('5');
    press(document.body, '6');
    expect(ahead.take()).toBe('');
    ahead.start(window);
    press(document.body, '7');
    ahead.start(window);
    press(document.body, '8');
    expect(ahead.take()).toBe('8');
  });
});
