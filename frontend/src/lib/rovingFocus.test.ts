// @vitest-environment jsdom
import { afterEach, describe, expect, test } from 'vitest';
import { rovingFocus } from './rovingFocus';

describe('choosing with the arrow keys', () => {
  let chosen: string[] = [];

  afterEach(() => {
    document.body.innerHTML = '';
    chosen = [];
  });

  /** A group of choices; "-" marks a disabled one. Answers the container. */
  function group(names: string[], role = 'radio'): HTMLElement {
    const container = document.createElement('div');
    for (const name of names) {
      const button = document.createElement('button');
      button.setAttribute('role', role);
      button.textContent = name.replace('-', '');
      button.disabled = name.startsWith('-');
      button.addEventListener('click', () => chosen.push(button.textContent ?? ''));
      container.append(button);
    }
    const outside = document.createElement('button');
    outside.textContent = 'outside';
    document.body.append(container, outside);
    container.addEventListener('keydown', (event) => rovingFocus(event, role));
    return container;
  }

  function press(container: HTMLElement, key: string, focused: string | null): KeyboardEvent {
    const target = Array.from(document.querySelectorAll('button')).find((b) => b.textContent === focused);
    (target ?? document.body).focus();
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    (target && container.contains(target) ? target : container).dispatchEvent(event);
    return event;
  }

  test.each([
    { name: 'ArrowRight on the second of two chooses the first', names: ['Cash', 'Card'], key: 'ArrowRight', from: 'Card', to: 'Cash' },
    { name: 'ArrowRight moves on', names: ['Cash', 'Card'], key: 'ArrowRight', from: 'Cash', to: 'Card' },
    { name: 'ArrowDown moves on', names: ['Cash', 'Card', 'Credit'], key: 'ArrowDown', from: 'Card', to: 'Credit' },
    { name: 'ArrowLeft on the first goes to the last', names: ['Cash', 'Card', 'Credit'], key: 'ArrowLeft', from: 'Cash', to: 'Credit' },
    { name: 'ArrowUp moves back', names: ['Cash', 'Card', 'Credit'], key: 'ArrowUp', from: 'Credit', to: 'Card' },
    { name: 'End chooses the last', names: ['Cash', 'Card', 'Credit'], key: 'End', from: 'Cash', to: 'Credit' },
    { name: 'Home chooses the first', names: ['Cash', 'Card', 'Credit'], key: 'Home', from: 'Credit', to: 'Cash' },
    { name: 'a disabled choice is skipped', names: ['Cash', '-Card', 'Credit'], key: 'ArrowRight', from: 'Cash', to: 'Credit' },
    { name: 'ArrowRight with the focus elsewhere goes to the first', names: ['Cash', 'Card'], key: 'ArrowRight', from: null, to: 'Cash' },
    { name: 'ArrowLeft with the focus elsewhere goes to the last', names: ['Cash', 'Card'], key: 'ArrowLeft', from: null, to: 'Card' },
  ])('$name', ({ names, key, from, to }) => {
    const container = group(names);
    const event = press(container, key, from);
    expect(chosen).toEqual([to]);
    expect(document.activeElement?.textContent).toBe(to);
    expect(event.defaultPrevented).toBe(true);
  });

  test('other keys pass on untouched', () => {
    const container = group(['Cash', 'Card'], 'tab');
    expect(press(container, 'Enter', 'Cash').defaultPrevented).toBe(false);
    expect(chosen).toEqual([]);
  });

  test('elements of another role are not choices', () => {
    const container = group(['Cash', 'Card']);
    const other = document.createElement('button');
    other.setAttribute('role', 'tab');
    other.textContent = 'Other';
    container.append(other);
    press(container, 'End', 'Cash');
    expect(chosen).toEqual(['Card']);
  });
});
