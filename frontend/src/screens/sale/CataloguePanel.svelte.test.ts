// @vitest-environment jsdom
// The catalogue panel on a scripted till: when it searches, what its quick-key pages and category views show,
// the stock and in-cart texts of its tiles, and what Enter and taps hand to the sale screen.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore, itemImageStore } from '../../lib/appStore.svelte';
import { staffSession } from '../../lib/appStore.fixture';
import { buildQuantityIndex, type CartLineFields, type CartQuantityIndex } from '../../lib/cart_lines';
import type { CatalogueCategory, CatalogueListItem, QuickKey, QuickKeyLayout } from '../../lib/catalogue';
import { refused, ScriptedTill } from '../scriptedTill.fixture';
import CataloguePanel from './CataloguePanel.svelte';

function entry(uuid: string, name: string, fields: Partial<CatalogueListItem> = {}): CatalogueListItem {
  return {
    item_uuid: uuid,
    variant_uuid: null,
    name,
    sku: null,
    barcode: null,
    price_cents: 10000,
    category_name: null,
    image_url: null,
    unit_symbol: null,
    available_stock: '5.000',
    tracks_stock: true,
    is_service: false,
    age_restricted: false,
    package_items: [],
    ...fields,
  };
}

function key(uuid: string, page: number, position: number, fields: Partial<QuickKey> = {}): QuickKey {
  return {
    key_uuid: uuid,
    page,
    position,
    label: uuid,
    colour: null,
    item_uuid: `item-${uuid}`,
    variant_uuid: null,
    item_unit_uuid: null,
    category_uuid: null,
    price_cents: 5000,
    is_available: true,
    age_restricted: false,
    package_items: [],
    ...fields,
  };
}

function layoutOf(keys: QuickKey[]): QuickKeyLayout {
  return {
    layout_uuid: keys.length ? 'layout-1' : null,
    name: 'Front',
    columns: 5,
    pages: Math.max(0, ...keys.map((k) => k.page)),
    keys,
  };
}

const drinks: CatalogueCategory = { category_uuid: 'drinks', parent_uuid: null, name: 'Drinks', item_count: 2 };
const soda: CatalogueCategory = { category_uuid: 'soda', parent_uuid: 'drinks', name: 'Soda', item_count: 1 };
const bread = entry('bread', 'Bread');
const milk = entry('milk', 'Milk');
const cola = entry('cola', 'Cola');

let till: ScriptedTill;
let shown: Record<string, unknown> | null = null;
const calls = {
  picked: [] as CatalogueListItem[],
  keys: [] as QuickKey[],
  codes: [] as string[],
  paid: 0,
  steps: [] as [number, number][],
};
let codeAnswer = false;

interface Shown {
  props: { multiplier: number; presence: CartQuantityIndex };
}

async function flush(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

async function show(presence?: CartQuantityIndex): Promise<Shown> {
  const props = $state({ multiplier: 1, presence: presence ?? buildQuantityIndex([], {}) });
  shown = mount(CataloguePanel, {
    target: document.body,
    props: {
      onpick: (e: CatalogueListItem) => calls.picked.push(e),
      onquickkey: (k: QuickKey) => calls.keys.push(k),
      oncode: async (text: string) => {
        calls.codes.push(text);
        return codeAnswer;
      },
      onpay: () => calls.paid++,
      onstep: (index: number, delta: number) => calls.steps.push([index, delta]),
      get presence() {
        return props.presence;
      },
      get multiplier() {
        return props.multiplier;
      },
      set multiplier(value: number) {
        props.multiplier = value;
      },
    },
  });
  await flush();
  return { props };
}

function input(): HTMLInputElement {
  return document.querySelector('input[type="search"]') as HTMLInputElement;
}

async function type(text: string) {
  const field = input();
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function enter() {
  input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await flush();
}

function byLabel(label: string): HTMLElement | null {
  return document.querySelector(`[aria-label="${label}"]`);
}

function buttonNamed(text: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim().startsWith(text));
}

function tileNames(): string[] {
  return Array.from(document.querySelectorAll('.tile .name')).map((n) => n.textContent ?? '');
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  till = new ScriptedTill({
    quick_keys: layoutOf([]),
    categories: [drinks, soda],
    all_items: [bread, milk],
    category_items: (args: { [k: string]: unknown }) => (args.categoryUuid === 'soda' ? [cola] : [milk]),
    search_catalogue: [milk],
  });
  appStore.session = staffSession();
  itemImageStore.clear();
  calls.picked = [];
  calls.keys = [];
  calls.codes = [];
  calls.paid = 0;
  calls.steps = [];
  codeAnswer = false;
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  till.close();
  appStore.session = null;
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('searching', () => {
  test('two quickly typed characters search once, 60 ms after the second', async () => {
    await show();
    await type('m');
    await flush(40);
    await type('mi');
    await flush(59);
    expect(till.commands()).not.toContain('search_catalogue');
    await flush(1);
    expect(till.commands().filter((c) => c === 'search_catalogue')).toHaveLength(1);
    expect(till.argsOf('search_catalogue')).toEqual({ query: 'mi', limit: 40 });
    expect(byLabel('Search results')).not.toBeNull();
    expect(tileNames()).toEqual(['Milk']);
  });

  test('one character searches nothing and shows the grid', async () => {
    await show();
    await type('m');
    await flush(100);
    expect(till.commands()).not.toContain('search_catalogue');
    expect(byLabel('Search results')).toBeNull();
  });

  test('an older answer arriving after a newer search is dropped', async () => {
    let release: (value: CatalogueListItem[]) => void = () => {};
    till.answers.search_catalogue = (args: { [k: string]: unknown }) =>
      args.query === 'mi' ? new Promise((resolve) => (release = resolve)) : [bread];
    await show();
    await type('mi');
    await flush(60);
    await type('br');
    await flush(60);
    release([milk]);
    await flush();
    expect(tileNames()).toEqual(['Bread']);
  });

  test('a failed search shows its text above the previous tiles', async () => {
    await show();
    await type('mi');
    await flush(60);
    till.answers.search_catalogue = refused('database_busy');
    await type('mil');
    await flush(60);
    expect(document.querySelector('[aria-label="Search results"] .error-text')?.textContent).toBe(
      'The till is busy printing or syncing. Try again in a moment.',
    );
    expect(tileNames()).toEqual(['Milk']);
  });

  test('nothing found names the text', async () => {
    till.answers.search_catalogue = [];
    await show();
    await type(' xq ');
    await flush(60);
    expect(document.querySelector('.empty-text')?.textContent).toBe('Nothing matches “xq”.');
  });

  test('"3*" sets the multiplier and empties the field; the chip sets it back', async () => {
    const { props } = await show();
    await type('3*');
    expect(props.multiplier).toBe(3);
    expect(input().value).toBe('');
    const chip = byLabel('Next item quantity 3, tap to cancel') as HTMLButtonElement;
    expect(chip.textContent?.trim()).toBe('×3 next item');
    expect(chip.getAttribute('aria-pressed')).toBe('true');
    chip.click();
    flushSync();
    expect(props.multiplier).toBe(1);
    expect(byLabel('Next item quantity 3, tap to cancel')).toBeNull();
  });

  test('"3*" followed by a word neither searches into view nor changes the grid', async () => {
    const { props } = await show();
    await type('3*milk');
    await flush(100);
    expect(props.multiplier).toBe(1);
    expect(byLabel('Search results')).toBeNull();
    expect(tileNames()).toEqual(['Bread', 'Milk']);
  });

  test.each(['12345*', '0*'])('"%s" is no multiplier', async (text) => {
    const { props } = await show();
    await type(text);
    expect(props.multiplier).toBe(1);
    expect(input().value).toBe(text);
  });
});

describe('Enter in the search field', () => {
  test('on an empty field pays', async () => {
    await show();
    await enter();
    expect(calls.paid).toBe(1);
    expect(calls.codes).toEqual([]);
  });

  test('a handled code clears the field', async () => {
    codeAnswer = true;
    await show();
    await type(' 6001234 ');
    await enter();
    expect(calls.codes).toEqual(['6001234']);
    expect(input().value).toBe('');
    expect(calls.picked).toEqual([]);
  });

  test('a word that is no code picks the first result and clears the field', async () => {
    await show();
    await type('mi');
    await flush(60);
    await enter();
    expect(calls.picked.map((e) => e.name)).toEqual(['Milk']);
    expect(input().value).toBe('');
  });

  test('typed faster than the search waits, it picks from the text in the field, not the shown results', async () => {
    await show();
    await type('mi');
    await flush(60);
    till.answers.search_catalogue = [bread];
    await type('bre');
    await enter();
    expect(calls.picked.map((e) => e.name)).toEqual(['Bread']);
    expect(input().value).toBe('');
  });

  test('with no results the text stays', async () => {
    till.answers.search_catalogue = [];
    await show();
    await type('zz');
    await flush(60);
    await enter();
    expect(calls.picked).toEqual([]);
    expect(input().value).toBe('zz');
  });
});

describe('quick buttons', () => {
  test('keys on pages 1 and 3 give chips 1 to 3, page 2 empty and page 0 never shown', async () => {
    till.answers.quick_keys = layoutOf([key('a', 1, 2), key('b', 1, 1), key('c', 3, 1), key('z', 0, 1)]);
    await show();
    expect(['Page 1', 'Page 2', 'Page 3'].map((l) => byLabel(l)?.textContent?.trim())).toEqual(['1', '2', '3']);
    expect(byLabel('Page 1')?.getAttribute('aria-pressed')).toBe('true');
    expect(tileNames()).toEqual(['b', 'a']);
    byLabel('Page 2')!.click();
    flushSync();
    expect(tileNames()).toEqual([]);
    byLabel('Page 3')!.click();
    flushSync();
    expect(tileNames()).toEqual(['c']);
  });

  test('an item key is handed on; a category key opens its category', async () => {
    till.answers.quick_keys = layoutOf([
      key('cola', 1, 1),
      key('sodas', 1, 2, { item_uuid: null, category_uuid: 'soda', label: 'Sodas' }),
    ]);
    await show();
    expect(document.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toContain('Quick buttons');
    expect(document.querySelector('[role="tab"]')?.textContent).toContain('2 buttons');
    (document.querySelector('[aria-label^="Add cola,"]') as HTMLElement).click();
    expect(calls.keys.map((k) => k.key_uuid)).toEqual(['cola']);
    buttonNamed('Sodas')!.click();
    await flush();
    expect(till.argsOf('category_items')).toEqual({ categoryUuid: 'soda' });
    expect(tileNames()).toEqual(['Cola']);
    // Soda's parent is loaded: its back button reads the parent's name.
    expect(buttonNamed('Drinks')).toBeDefined();
    expect(document.querySelector('h3')?.textContent).toBe('Soda');
  });

  test('a layout without keys starts on all items with no quick-buttons card', async () => {
    await show();
    expect(document.body.textContent).not.toContain('Quick buttons');
    expect(document.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toContain('All items');
    expect(tileNames()).toEqual(['Bread', 'Milk']);
  });
});

describe('category views', () => {
  test('a category with a parent that is not loaded goes back to all items', async () => {
    till.answers.categories = [soda];
    till.answers.quick_keys = layoutOf([key('s', 1, 1, { item_uuid: null, category_uuid: 'soda', label: 'Sodas' })]);
    await show();
    buttonNamed('Sodas')!.click();
    await flush();
    // No tab is selected, yet the first one still takes the focus from the Tab key.
    expect(document.querySelector('[role="tab"][aria-selected="true"]')).toBeNull();
    expect(Array.from(document.querySelectorAll('[role="tab"][tabindex="0"]'), (t) => t.textContent)).toEqual([
      expect.stringContaining('Quick buttons'),
    ]);
    buttonNamed('Back')!.click();
    await flush();
    expect(document.querySelector('[role="tab"][aria-selected="true"]')?.textContent).toContain('All items');
    expect(tileNames()).toEqual(['Bread', 'Milk']);
  });

  test('a catalogue change that removes the browsed category shows all items', async () => {
    await show();
    buttonNamed('Drinks')!.click();
    await flush();
    expect(tileNames()).toEqual(['Milk']);
    till.answers.categories = [];
    appStore.catalogueChanged += 1;
    await flush();
    expect(tileNames()).toEqual(['Bread', 'Milk']);
  });

  test('a failed category opening keeps the grid and notifies', async () => {
    await show();
    till.answers.category_items = refused('database_busy');
    const before = appStore.notices.length;
    buttonNamed('Drinks')!.click();
    await flush();
    expect(tileNames()).toEqual(['Bread', 'Milk']);
    expect(appStore.notices.at(-1)?.tone).toBe('error');
    expect(appStore.notices.length).toBe(before + 1);
  });
});

describe('tiles', () => {
  const short = entry('short', 'Sugar', { available_stock: '-2.000' });

  test.each([
    { who: 'a manager', permissions: ['tenant.pos.devices.manage'], text: 'Out of stock (\u22122)' },
    { who: 'a cashier', permissions: [], text: 'Out of stock' },
  ])('a tile below 0 reads "$text" for $who', async ({ permissions, text }) => {
    till.answers.all_items = [short];
    appStore.session = staffSession({ permissions });
    await show();
    const stock = document.querySelector('.tile .stock');
    expect(stock?.textContent).toBe(text);
    expect(stock?.classList.contains('low')).toBe(true);
  });

  function line(index: number, item: string, quantity: string, unit: string | null = null): CartLineFields {
    return { line_uuid: `l${index}`, item: { source: 'catalogue', item_uuid: item, item_unit_uuid: unit }, quantity };
  }

  test('one whole line shows a stepper that steps that line', async () => {
    await show(buildQuantityIndex([line(0, 'bread', '1.000'), line(1, 'milk', '2.000')], {}));
    const group = byLabel('Milk in this sale');
    expect(group).not.toBeNull();
    expect(group?.textContent).toContain('2');
    (byLabel('One more Milk') as HTMLButtonElement).click();
    (byLabel('One less Bread') as HTMLButtonElement).click();
    expect(calls.steps).toEqual([
      [1, 1],
      [0, -1],
    ]);
    expect(document.querySelector('.in-cart-text')).toBeNull();
  });

  test('two lines under two units show the line count and no stepper', async () => {
    await show(buildQuantityIndex([line(0, 'milk', '1.000'), line(1, 'milk', '1.000', 'crate')], {}));
    expect(byLabel('Milk in this sale')).toBeNull();
    expect(document.querySelector('.in-cart-text')?.textContent).toBe('2 lines in this sale');
  });

  test('two lines under the same key show the summed quantity', async () => {
    await show(buildQuantityIndex([line(0, 'milk', '1.000'), line(1, 'bread', '1.000'), line(2, 'milk', '2.000')], {}));
    expect(document.querySelector('.in-cart-text')?.textContent).toBe('3 in this sale');
  });

  test('a tap on a grid tile picks it and leaves the field alone', async () => {
    await show();
    await type('b');
    (document.querySelector('[aria-label^="Add Bread"]') as HTMLElement).click();
    expect(calls.picked.map((e) => e.name)).toEqual(['Bread']);
    expect(input().value).toBe('b');
  });

  test('grids without pictures drop the picture area; a kept picture brings it back', async () => {
    await show();
    expect(document.querySelectorAll('.tile.compact')).toHaveLength(2);
    till.answers.item_images = { milk: '/var/lib/vorlek/images/milk.jpg' };
    await itemImageStore.load();
    await flush();
    expect(document.querySelectorAll('.tile.compact')).toHaveLength(0);
    const img = document.querySelectorAll('.tile img');
    expect(img).toHaveLength(1);
    expect(img[0].getAttribute('src')).toBe(itemImageStore.sourceFor('milk'));
    expect(img[0].getAttribute('loading')).toBe('eager');
  });
});
