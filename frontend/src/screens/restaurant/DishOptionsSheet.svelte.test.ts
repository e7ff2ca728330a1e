// @vitest-environment jsdom
// The dish options sheet as a waiter taps it: group rules and choices, the main button's name and price, the
// course and seat rows, and the dish record it hands on.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, test } from 'vitest';
import { dishOptions, optionGroup } from '../../lib/restaurant.fixture';
import type { DishOptions, NewDish } from '../../lib/restaurantRecords';
import DishOptionsSheet from './DishOptionsSheet.svelte';

let shown: Record<string, unknown> | null = null;
let added: NewDish[] = [];
let closed = 0;

const SAUCE = optionGroup({
  uuid: 'g-sauce',
  name: 'Sauce',
  min_select: 1,
  max_select: 1,
  modifiers: [
    { uuid: 'm-pili', name: 'Pilipili', price_cents: 0, sold_out: false },
    { uuid: 'm-garlic', name: 'Garlic', price_cents: 50, sold_out: false },
    { uuid: 'm-bbq', name: 'BBQ', price_cents: 0, sold_out: true },
  ],
});
const SIDES = optionGroup({
  uuid: 'g-sides',
  name: 'Sides',
  min_select: 0,
  max_select: 2,
  modifiers: [
    { uuid: 'm-chips', name: 'Chips', price_cents: 0, sold_out: false },
    { uuid: 'm-salad', name: 'Salad', price_cents: 0, sold_out: false },
    { uuid: 'm-ugali', name: 'Ugali', price_cents: 0, sold_out: false },
  ],
});
const EXTRAS = optionGroup({ uuid: 'g-extras', name: 'Extras', min_select: 0, max_select: 0 });
const TOPPINGS = optionGroup({ uuid: 'g-top', name: 'Toppings', min_select: 0, max_select: null });

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function main(): HTMLButtonElement {
  return document.querySelectorAll<HTMLButtonElement>('footer button')[1];
}

function group(name: string): HTMLElement {
  return Array.from(document.querySelectorAll<HTMLElement>('section.group')).find((g) => text(g.querySelector('h3')) === name)!;
}

function option(groupName: string, name: string): HTMLButtonElement {
  return Array.from(group(groupName).querySelectorAll<HTMLButtonElement>('button')).find((b) => text(b.querySelector('.name')) === name)!;
}

function tap(button: HTMLButtonElement | undefined) {
  button!.click();
  flushSync();
}

function pressed(within: ParentNode): string[] {
  return Array.from(within.querySelectorAll('[aria-pressed="true"]')).map((b) => text(b.querySelector('.name') ?? b));
}

function rowOf(label: string): HTMLElement | null {
  const found = Array.from(document.querySelectorAll('[id]')).find((e) => text(e) === label);
  return found ? document.querySelector(`[aria-labelledby="${found.id}"]`) : null;
}

function showSheet(dish: DishOptions, props: Record<string, unknown> = {}) {
  added = [];
  closed = 0;
  shown = mount(DishOptionsSheet, {
    target: document.body,
    props: { dish, onadd: (d: NewDish) => added.push(d), onclose: () => (closed += 1), ...props },
  });
  flushSync();
}

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

describe('groups and choices', () => {
  test('a group of one to choose names the button until chosen; a second tap replaces the choice', () => {
    showSheet(dishOptions({ groups: [SAUCE, SIDES] }));
    expect(text(document.querySelector('h2'))).toBe('Burger');
    expect([text(main()), main().disabled]).toEqual(['Choose Sauce', true]);
    expect(group('Sauce').querySelector('.rule')?.classList.contains('lacking')).toBe(true);
    tap(option('Sauce', 'Pilipili'));
    tap(option('Sauce', 'Garlic'));
    expect(pressed(group('Sauce'))).toEqual(['Garlic']);
    expect(group('Sauce').querySelector('.rule')?.classList.contains('lacking')).toBe(false);
    expect([text(main()), main().disabled]).toEqual(['Add · KES 500.50', false]);
  });

  test('rules, prices and sold-out options read as the group gives them', () => {
    showSheet(dishOptions({ groups: [SAUCE, SIDES, EXTRAS, TOPPINGS] }));
    expect(Array.from(document.querySelectorAll('.rule')).map(text)).toEqual(['Choose 1', 'Up to 2', 'Optional', 'Optional']);
    expect(text(option('Sauce', 'Garlic'))).toBe('Garlic + KES 0.50');
    expect(text(option('Sauce', 'BBQ'))).toBe('BBQ Sold out');
    expect(option('Sauce', 'BBQ').disabled).toBe(true);
    expect(text(option('Sauce', 'Pilipili'))).toBe('Pilipili');
  });

  test('a group of up to two ignores a third; a chosen one is unchosen', () => {
    showSheet(dishOptions({ groups: [SIDES] }));
    for (const name of ['Chips', 'Salad', 'Ugali']) tap(option('Sides', name));
    expect(pressed(group('Sides'))).toEqual(['Chips', 'Salad']);
    tap(option('Sides', 'Chips'));
    tap(option('Sides', 'Ugali'));
    expect(pressed(group('Sides'))).toEqual(['Salad', 'Ugali']);
  });

  test('a group of none can hold no choice', () => {
    showSheet(dishOptions({ groups: [EXTRAS] }));
    tap(option('Extras', 'Chips'));
    expect(pressed(group('Extras'))).toEqual([]);
  });
});

describe('the main button', () => {
  test.each([
    {
      name: 'a dish of 500 with options of 50 and 0, three of them',
      price: 50000,
      variantPrice: null,
      taps: [['Sauce', 'Garlic'], ['Sides', 'Chips']],
      more: 2,
      text: 'Add · KES 16.50',
      dishPrice: 500,
    },
    {
      name: 'a KES 7 variant of a KES 5 dish',
      price: 500,
      variantPrice: 700,
      taps: [['Sauce', 'Pilipili']],
      more: 0,
      text: 'Add · KES 7',
      dishPrice: 500,
    },
  ])('$name reads "$text"', ({ variantPrice, taps, more, text: expected, dishPrice }) => {
    showSheet(dishOptions({ price_cents: dishPrice, groups: [SAUCE, SIDES] }), { priceCents: variantPrice, variantUuid: 'v-7' });
    for (const [g, o] of taps) tap(option(g, o));
    for (let i = 0; i < more; i++) tap(document.querySelector<HTMLButtonElement>('[aria-label="One more"]')!);
    expect(text(main())).toBe(expected);
  });

  test('it hands on the dish with course 1 and a blank note as none, and leaves closing to the page', () => {
    showSheet(dishOptions({ groups: [SAUCE, SIDES] }), { variantUuid: 'v-large', covers: 4 });
    tap(option('Sides', 'Salad'));
    tap(option('Sauce', 'Pilipili'));
    tap(option('Sides', 'Chips'));
    const note = document.querySelector<HTMLInputElement>('input[placeholder="No onions"]')!;
    note.value = '   ';
    note.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    tap(main());
    expect(added).toEqual([
      {
        item_uuid: 'item-burger',
        variant_uuid: 'v-large',
        quantity: 1,
        options: [
          { modifier_uuid: 'm-pili', quantity: 1 },
          { modifier_uuid: 'm-salad', quantity: 1 },
          { modifier_uuid: 'm-chips', quantity: 1 },
        ],
        note: null,
        seat: null,
        course: null,
      },
    ]);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    tap(Array.from(document.querySelectorAll<HTMLButtonElement>('footer button'))[0]);
    expect(closed).toBe(1);
  });
});

describe('course and seat', () => {
  test.each([
    { covers: null, seats: [] },
    { covers: 0, seats: [] },
    { covers: 30, seats: ['Any', ...Array.from({ length: 20 }, (_, i) => String(i + 1))] },
  ])('covers $covers give the seat tiles $seats', ({ covers, seats }) => {
    showSheet(dishOptions({ groups: [SIDES] }), { covers });
    const row = rowOf('Seat');
    expect(row ? Array.from(row.querySelectorAll('button')).map(text) : []).toEqual(seats);
  });

  test('the course starts at the one given, a seat is chosen and "Any" clears it', () => {
    showSheet(dishOptions({ groups: [SIDES] }), { covers: 2, defaultCourse: 2 });
    expect(pressed(rowOf('Course')!)).toEqual(['2']);
    tap(Array.from(rowOf('Seat')!.querySelectorAll('button'))[2]);
    tap(Array.from(rowOf('Course')!.querySelectorAll('button'))[2]);
    tap(main());
    expect(added[0]).toMatchObject({ seat: 2, course: 3 });
    tap(Array.from(rowOf('Seat')!.querySelectorAll('button'))[0]);
    tap(Array.from(rowOf('Course')!.querySelectorAll('button'))[0]);
    expect(pressed(rowOf('Course')!)).toEqual(['1']);
    tap(main());
    expect(added[1]).toMatchObject({ seat: null, course: null });
  });
});
