// @vitest-environment jsdom
// A card's dish list drawn from markup and changed in place: the buttons a change keeps, their attributes, and
// the dish a click lands on.
import { describe, expect, test } from 'vitest';
import { hubTicket, ticketLine } from '../../lib/kitchenTickets.fixture';
import type { HubTicketLine } from '../../lib/kitchenScreenStore.svelte';
import { dishAt, drawDishes } from './dishList';
import { dishViews } from './kitchenLayout';

const line = (id: string, fields: Partial<HubTicketLine> = {}) => ticketLine({ line_uuid: id, name: `Dish ${id}`, ...fields });
const views = (...lines: HubTicketLine[]) => dishViews(hubTicket({ lines }));
const buttons = (list: Element) => Array.from(list.querySelectorAll<HTMLButtonElement>('button.dish'));
const names = (list: Element) => buttons(list).map((b) => b.querySelector('.name')?.textContent);

describe('drawDishes', () => {
  test.each([
    { name: 'the same dishes', next: ['a', 'b', 'c'], kept: ['a', 'b', 'c'] },
    { name: 'a dish added at the end', next: ['a', 'b', 'c', 'd'], kept: ['a', 'b', 'c'] },
    { name: 'a dish gone from the middle', next: ['a', 'c'], kept: ['a', 'c'] },
    { name: 'the dishes reordered', next: ['c', 'a', 'b'], kept: ['c', 'a', 'b'] },
    { name: 'all new dishes', next: ['x', 'y'], kept: [] },
  ])('$name: the list shows them in order and keeps the buttons of the dishes it had', ({ next, kept }) => {
    const list = document.createElement('ul');
    drawDishes(list, views(line('a'), line('b'), line('c')));
    const before = new Map(buttons(list).map((b) => [b.querySelector('.name')?.textContent, b]));
    drawDishes(list, views(...next.map((id) => line(id))));
    expect(names(list)).toEqual(next.map((id) => `Dish ${id}`));
    expect(list.children).toHaveLength(next.length);
    const same = buttons(list).filter((b) => before.get(b.querySelector('.name')?.textContent) === b);
    expect(same.map((b) => b.querySelector('.name')?.textContent)).toEqual(kept.map((id) => `Dish ${id}`));
  });

  test('a dish that changes gets its new state and content on the same button', () => {
    const list = document.createElement('ul');
    drawDishes(list, views(line('a'), line('b')));
    const [a] = buttons(list);
    drawDishes(list, views(line('a', { ready_at: 5, name: '<b>Soup</b>' }), line('b', { voided_at: 5 })));
    const [ready, off] = buttons(list);
    expect(ready).toBe(a);
    expect([ready.getAttribute('aria-pressed'), ready.className, ready.disabled]).toEqual(['true', 'dish struck', false]);
    expect(ready.getAttribute('aria-label')).toBe('2 <b>Soup</b>');
    expect(ready.querySelector('.check svg')).not.toBeNull();
    expect(ready.querySelector('b')).toBeNull();
    expect([off.hasAttribute('aria-pressed'), off.className, off.disabled]).toEqual([false, 'dish struck', true]);
  });

  test('a click answers the dish of the button it lands in, inside or outside its content', () => {
    const list = document.createElement('ul');
    const dishes = views(line('a'), line('b'));
    drawDishes(list, dishes);
    const [, b] = buttons(list);
    expect(dishAt(list, b.querySelector('.name'))).toBe(dishes[1]);
    expect(dishAt(list, b)).toBe(dishes[1]);
    expect(dishAt(list, list)).toBeUndefined();
    expect(dishAt(list, null)).toBeUndefined();
  });
});
