// @vitest-environment jsdom
// The dish picker on a till whose catalogue answers the test holds back: opening on the first section, the
// sections and sub-sections, the quiet-typing search, stale answers, sold-out tiles and empty lists.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { itemImageStore } from '../../lib/appStore.svelte';
import { restaurantStore } from '../../lib/restaurant.svelte';
import { NOON, refusedWith, restaurantView, RestaurantTill } from '../../lib/restaurant.fixture';
import type { DishEntry } from '../../lib/restaurantRecords';
import DishPicker from './DishPicker.svelte';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;
let picked: DishEntry[];

const CATEGORIES = [
  { category_uuid: 'c-grill', parent_uuid: null, name: 'Grill', item_count: 1 },
  { category_uuid: 'c-drinks', parent_uuid: null, name: 'Drinks', item_count: 1250 },
  { category_uuid: 'c-beer', parent_uuid: 'c-drinks', name: 'Beer', item_count: 2 },
];

function dish(name: string, fields: Partial<DishEntry> = {}): DishEntry {
  return { item_uuid: `item-${name.toLowerCase()}`, variant_uuid: null, name, price_cents: 50000, package_items: [], ...fields };
}

async function settle(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function tiles(): string[] {
  return Array.from(document.querySelectorAll('.grid:last-child .choice-tile')).map((t) => t.getAttribute('aria-label') ?? '');
}

function tabs(): { name: string; active: boolean; tabbable: boolean }[] {
  return Array.from(document.querySelectorAll<HTMLElement>('[role="tab"]')).map((t) => ({
    name: text(t),
    active: t.getAttribute('aria-selected') === 'true',
    tabbable: t.tabIndex === 0,
  }));
}

async function tab(name: string): Promise<void> {
  Array.from(document.querySelectorAll<HTMLElement>('[role="tab"]')).find((t) => text(t).startsWith(name))!.click();
  await settle();
}

async function search(value: string): Promise<void> {
  const box = document.querySelector<HTMLInputElement>('input[type="search"]')!;
  box.value = value;
  box.dispatchEvent(new Event('input', { bubbles: true }));
  await settle();
}

async function showPicker(): Promise<void> {
  shown = mount(DishPicker, { target: document.body, props: { onpick: (entry: DishEntry) => picked.push(entry) } });
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOON });
  picked = [];
  till = new RestaurantTill({
    categories: CATEGORIES,
    all_items: [dish('Burger'), dish('Tusker'), dish('Soda')],
    category_items: (args: { categoryUuid: string }) =>
      args.categoryUuid === 'c-grill' ? [dish('Burger')] : args.categoryUuid === 'c-beer' ? [dish('Tusker')] : [dish('Soda')],
    search_catalogue: [dish('Tusker', { variant_uuid: 'v-half', name: 'Tusker half' })],
  });
  restaurantStore.view = restaurantView();
  itemImageStore.clear();
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.view = null;
  till.close();
  vi.useRealTimers();
});

describe('opening', () => {
  test('a catalogue without categories opens on all dishes, asking for them once', async () => {
    till.answers.categories = [];
    await showPicker();
    expect(tabs()).toEqual([{ name: 'All dishes 3 dishes', active: true, tabbable: true }]);
    expect(tiles()).toEqual(['Add Burger, KES 500', 'Add Tusker, KES 500', 'Add Soda, KES 500']);
    expect(till.count('all_items')).toBe(1);
    expect(till.count('category_items')).toBe(0);
  });

  test('with categories it opens on the first top-level one, the counts in dish words', async () => {
    await showPicker();
    expect(tabs()).toEqual([
      { name: 'All dishes 3 dishes', active: false, tabbable: false },
      { name: 'Grill 1 dish', active: true, tabbable: true },
      { name: 'Drinks 1,250 dishes', active: false, tabbable: false },
    ]);
    expect(tiles()).toEqual(['Add Burger, KES 500']);
  });

  test('a section tapped while opening is kept', async () => {
    till.held.add('all_items');
    await showPicker();
    await tab('All dishes');
    till.next('all_items').answer([dish('Soda')]);
    await settle();
    till.next('all_items').answer([dish('Burger'), dish('Soda')]);
    await settle();
    expect(tabs()[0].active).toBe(true);
    expect(tiles()).toEqual(['Add Burger, KES 500', 'Add Soda, KES 500']);
    expect(till.count('category_items')).toBe(0);
  });

  test('a failed opening shows the text and keeps the strip as far as it got', async () => {
    till.answers.all_items = refusedWith('database_busy');
    await showPicker();
    expect(tabs().map((t) => t.name)).toEqual(['All dishes 0 dishes', 'Grill 1 dish', 'Drinks 1,250 dishes']);
    expect(text(document.querySelector('[role="alert"]'))).toBe('The till is busy printing or syncing. Try again in a moment.');
  });
});

describe('sections', () => {
  test('a section with sub-sections shows them; one tapped is chosen like a tab and no tab is active', async () => {
    await showPicker();
    await tab('Drinks');
    const inside = document.querySelector('[aria-label="Inside Drinks"]')!;
    expect(Array.from(inside.querySelectorAll('button')).map(text)).toEqual(['Beer 2 dishes']);
    (inside.querySelector('button') as HTMLButtonElement).click();
    await settle();
    expect(till.argsOf('category_items')?.categoryUuid).toBe('c-beer');
    expect(tiles()).toEqual(['Add Tusker, KES 500']);
    expect(tabs().map((t) => [t.active, t.tabbable])).toEqual([[false, true], [false, false], [false, false]]);
  });

  test('the arrow keys move among the sections and choose the one reached', async () => {
    await showPicker();
    const grill = document.querySelectorAll<HTMLElement>('[role="tab"]')[1];
    grill.focus();
    grill.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    await settle();
    expect(tabs()[2].active).toBe(true);
    expect(document.activeElement).toBe(document.querySelectorAll('[role="tab"]')[2]);
  });
});

describe('searching', () => {
  test.each([
    { name: 'one character shows the section again', typed: 'b', command: 'category_items' },
    { name: 'spaces only show the section again', typed: '   ', command: 'category_items' },
    { name: 'two letters search with 40 at most', typed: 'tu', command: 'search_catalogue' },
  ])('$name after 150 ms of quiet', async ({ typed, command }) => {
    await showPicker();
    const before = till.count(command);
    await search(typed);
    await settle(149);
    expect(till.count(command)).toBe(before);
    await settle(1);
    expect(till.count(command)).toBe(before + 1);
    if (command === 'search_catalogue') {
      expect(till.argsOf('search_catalogue')).toEqual({ query: 'tu', limit: 40 });
      expect(tiles()).toEqual(['Add Tusker half, KES 500']);
      expect(tabs().some((t) => t.active)).toBe(false);
    }
  });

  test('a tab tapped before the wait is over runs no search and empties the box', async () => {
    await showPicker();
    await search('tus');
    await settle(100);
    await tab('Drinks');
    await settle(500);
    expect(till.count('search_catalogue')).toBe(0);
    expect(document.querySelector<HTMLInputElement>('input[type="search"]')!.value).toBe('');
    expect(tiles()).toEqual(['Add Soda, KES 500']);
  });

  test('an older answer arriving after a newer one changes neither the tiles nor the error', async () => {
    await showPicker();
    till.held.add('search_catalogue');
    await search('tu');
    await settle(150);
    await search('tusk');
    await settle(150);
    const older = till.next('search_catalogue');
    till.next('search_catalogue').answer([dish('Tusker', { name: 'Tusker lager' })]);
    await settle();
    older.answer([dish('Tusker', { name: 'Tusker malt' })]);
    await settle();
    expect(tiles()).toEqual(['Add Tusker lager, KES 500']);
    await search('tuskers');
    await settle(150);
    await search('tusker');
    await settle(150);
    const stale = till.next('search_catalogue');
    till.next('search_catalogue').answer([]);
    await settle();
    stale.refuse('database_busy');
    await settle();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    expect(text(document.querySelector('.empty-text'))).toBe('Nothing here.');
  });
});

describe('tiles', () => {
  test('a mark on one variant shows every tile of the item sold out; a tap still reports it', async () => {
    till.answers.categories = [];
    till.answers.all_items = [dish('Tusker'), dish('Tusker', { variant_uuid: 'v-half', name: 'Tusker half', price_cents: null })];
    restaurantStore.view = restaurantView({
      sold_out: [{ uuid: 'm', item_uuid: 'item-tusker', variant_uuid: 'v-half', modifier_uuid: null, name: 'Tusker', until: 'manual', marked_at: NOON }],
    });
    await showPicker();
    expect(tiles()).toEqual(['Tusker, sold out, KES 500', 'Tusker half, sold out']);
    (document.querySelector('.grid:last-child .choice-tile') as HTMLButtonElement).click();
    expect(picked.map((entry) => entry.name)).toEqual(['Tusker']);
    restaurantStore.view = restaurantView();
    flushSync();
    expect(tiles()).toEqual(['Add Tusker, KES 500', 'Add Tusker half']);
  });

  test('package contents show on the tile; pictures only when some dish has one', async () => {
    till.answers.categories = [];
    till.answers.all_items = [
      dish('Platter', { package_items: [{ name: 'Chips', quantity: 1 }, { name: 'Wings', quantity: 6 }] }),
      dish('Soda'),
    ];
    await showPicker();
    expect(tiles()[0]).toBe('Add Platter, Chips, 6 × Wings, KES 500');
    expect(document.querySelectorAll('.tile.compact')).toHaveLength(2);
    itemImageStore.paths.set('item-soda', '/pictures/soda.webp');
    flushSync();
    expect(document.querySelectorAll('.tile.compact')).toHaveLength(0);
  });
});
