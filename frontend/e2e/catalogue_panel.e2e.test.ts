// The sale screen's catalogue panel in Chromium against the real till core, on a till set up from a generated
// shop of the demo back office: quick-key pages and category keys, searching under a controlled clock, paying
// from the search field, a tile's stepper, the stock text of an item below zero, and a layout of keys on pages 1
// and 3 whose category key opens a subcategory with a way back.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import type { Loopback, ShopSummary } from './loopback';
import { CASHIER, cartLines, MANAGER, openSale as openSalePage, searchField as search, shopWithShift } from './sale_shop';

const QUICK_KEY_PAGES = 3;

let browser: Browser;
let context: BrowserContext | null = null;
let sent: string[] = [];

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

async function openSale(loopback: Loopback, member: typeof CASHIER): Promise<Page> {
  const opened = await openSalePage(browser, loopback, member);
  context = opened.context;
  sent = opened.commands;
  return opened.page;
}

function callsOf(command: string): number {
  return sent.filter((name) => name === command).length;
}

function tabs(page: Page) {
  return page.getByRole('tablist', { name: 'Categories' });
}

describe('a cashier on the catalogue panel', () => {
  let loopback: Loopback;
  let shop: ShopSummary;

  beforeAll(async () => {
    loopback = await shopWithShift(CASHIER);
    shop = loopback.shop!;
  });

  afterAll(async () => {
    await loopback?.stop();
  });

  test('quick-key pages, a category key, the catalogue tabs, searching and paying from the field', async () => {
    const page = await openSale(loopback, CASHIER);

    // One chip per page; a chip shows its page, whose first key opens that page's category.
    const chips = page.getByRole('button', { name: /^Page \d+$/ });
    await chips.first().waitFor();
    expect(await chips.allTextContents()).toEqual(['1', '2', '3'].slice(0, QUICK_KEY_PAGES));
    expect(await page.getByRole('button', { name: 'Page 1' }).getAttribute('aria-pressed')).toBe('true');
    expect(await tabs(page).getByRole('tab', { selected: true }).textContent()).toContain('Quick buttons');
    await page.getByRole('button', { name: 'Page 3' }).click();
    expect(await page.getByRole('button', { name: 'Page 3' }).getAttribute('aria-pressed')).toBe('true');
    const third = shop.categories[2].name;
    await page.locator('.grid-area .category', { hasText: third }).click();
    await tabs(page).getByRole('tab', { name: new RegExp(`^${third}`), selected: true }).waitFor();
    expect(await page.getByRole('button', { name: /^Page \d+$/ }).count()).toBe(0);
    await tabs(page).getByRole('tab', { name: /^Quick buttons/ }).click();
    await page.getByRole('button', { name: 'Page 3' }).waitFor();

    // Two characters typed quickly search once, 60 ms after the second.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const before = callsOf('search_catalogue');
    const piece = shop.pieces[0];
    await search(page).pressSequentially(piece.name.slice(0, 2));
    await page.clock.runFor(59);
    expect(callsOf('search_catalogue')).toBe(before);
    await page.clock.runFor(1);
    const results = page.getByRole('region', { name: 'Search results' });
    await results.locator('.tile').first().waitFor();
    expect(callsOf('search_catalogue')).toBe(before + 1);
    await page.clock.resume();

    // Enter on a word that is no code takes the first result; Enter on the empty field pays.
    await search(page).fill(piece.name);
    // The first tile, not any: the two-letter search's tiles may still be on show.
    await results.locator('.tile').first().getByRole('button', { name: new RegExp(`^Add ${piece.name},`) }).waitFor();
    await search(page).press('Enter');
    await cartLines(page).first().waitFor();
    expect(await search(page).inputValue()).toBe('');
    await cartLines(page).first().locator('.name', { hasText: piece.name }).waitFor();
    await page.getByRole('button', { name: /^Pay KES/ }).and(page.locator(':enabled')).waitFor();
    await search(page).press('Enter');
    await page.getByRole('dialog', { name: 'Pay' }).waitFor();
  });

  test("a tile's stepper changes its line", async () => {
    const page = await openSale(loopback, CASHIER);
    await tabs(page).getByRole('tab', { name: /^All items/ }).click();
    const piece = shop.pieces[1];
    await page.getByRole('button', { name: new RegExp(`^Add ${piece.name},`) }).click();
    const stepper = page.getByRole('group', { name: `${piece.name} in this sale` });
    await stepper.waitFor();
    await stepper.getByRole('button', { name: `One more ${piece.name}` }).click();
    await stepper.locator('.quantity', { hasText: '2' }).waitFor();
    await cartLines(page).locator('.detail', { hasText: /^2( pc)? × KES/ }).waitFor();
    await stepper.getByRole('button', { name: `One less ${piece.name}` }).click();
    await stepper.getByRole('button', { name: `One less ${piece.name}` }).click();
    await page.locator('.cart .empty-text', { hasText: 'No items' }).waitFor();
    expect(await stepper.count()).toBe(0);
  });

  test('an item below zero reads "Out of stock" for a cashier', async () => {
    const page = await openSale(loopback, CASHIER);
    await tabs(page).getByRole('tab', { name: /^All items/ }).click();
    const short = shop.out_of_stock[0];
    const tile = page.locator('.tile', { has: page.getByRole('button', { name: new RegExp(`^Add ${short.name},`) }) });
    await tile.waitFor();
    expect(await tile.locator('.stock').textContent()).toBe('Out of stock');
  });
});

describe('a manager on the catalogue panel', () => {
  let loopback: Loopback;

  beforeAll(async () => {
    loopback = await shopWithShift(MANAGER);
  });

  afterAll(async () => {
    await loopback?.stop();
  });

  test('sees how far below zero an item stands', async () => {
    const page = await openSale(loopback, MANAGER);
    await tabs(page).getByRole('tab', { name: /^All items/ }).click();
    const short = loopback.shop!.out_of_stock[0];
    const tile = page.locator('.tile', { has: page.getByRole('button', { name: new RegExp(`^Add ${short.name},`) }) });
    await tile.waitFor();
    expect(await tile.locator('.stock').textContent()).toBe('Out of stock (\u22122)');
  });

  test('an unknown 123456 tells a manager to add it in the back office', async () => {
    const page = await openSale(loopback, MANAGER);
    await search(page).fill('123456');
    await search(page).press('Enter');
    const hint = 'No item with barcode 123456. Add it in the back office, then sync.';
    await page.getByRole('alert').filter({ hasText: hint }).waitFor();
    expect(await cartLines(page).count()).toBe(0);
  });
});

describe('a subcategory and a layout of its own', () => {
  let loopback: Loopback;

  // The generated shop's categories, with "Sodas" filed under "Drinks".
  const categories = [
    ['gen-cat-groceries', 'Groceries'],
    ['gen-cat-drinks', 'Drinks'],
    ['gen-cat-bakery', 'Bakery'],
    ['gen-cat-household', 'Household'],
    ['gen-cat-fresh', 'Fresh produce'],
    ['gen-cat-adult', 'Alcohol and tobacco'],
    ['gen-cat-packs', 'Packs'],
  ].map(([uuid, name], position) => ({ uuid, name, position, is_active: true }));
  const sodas = { uuid: 'shop-cat-sodas', name: 'Sodas', parent_uuid: 'gen-cat-drinks', position: 7, is_active: true };
  // Keys on pages 1 and 3 of the generated layout: the Sodas category and an item, then one item.
  const key = (uuid: string, page: number, position: number, fields: object) => ({
    uuid,
    layout_uuid: 'gen-layout',
    page,
    position,
    ...fields,
  });
  const keys = [
    key('shop-key-1', 1, 0, { category_uuid: sodas.uuid, label: 'Sodas' }),
    key('shop-key-2', 1, 1, { item_uuid: 'gen-unit-000001' }),
    key('shop-key-3', 3, 0, { item_uuid: 'gen-unit-000002' }),
  ];

  beforeAll(async () => {
    loopback = await shopWithShift(CASHIER, {
      entities: { catalogue_category: [...categories, sodas], quick_key: keys },
    });
  });

  afterAll(async () => {
    await loopback?.stop();
  });

  test('keys on pages 1 and 3 give chips 1 to 3; the category key opens Sodas, whose back button opens Drinks', async () => {
    const page = await openSale(loopback, CASHIER);
    const [first, second] = loopback.shop!.pieces;
    const grid = page.locator('.grid-area');
    await grid.getByRole('button', { name: new RegExp(`^Add ${first.name},`) }).waitFor();
    expect(await page.getByRole('button', { name: /^Page \d+$/ }).allTextContents()).toEqual(['1', '2', '3']);
    await page.getByRole('button', { name: 'Page 2' }).click();
    await grid.locator('.tile').first().waitFor({ state: 'detached' });
    expect(await grid.locator('.tile, .category').count()).toBe(0);
    await page.getByRole('button', { name: 'Page 3' }).click();
    await grid.getByRole('button', { name: new RegExp(`^Add ${second.name},`) }).waitFor();

    await page.getByRole('button', { name: 'Page 1' }).click();
    await grid.locator('.category', { hasText: 'Sodas' }).click();
    await page.getByRole('heading', { name: 'Sodas' }).waitFor();
    expect(await tabs(page).getByRole('tab', { selected: true }).textContent()).toContain('Drinks');
    await page.locator('.browse-head').getByRole('button', { name: 'Drinks' }).click();
    const inside = page.getByRole('group', { name: 'Inside Drinks' });
    await inside.waitFor();
    expect(await page.getByRole('heading', { name: 'Sodas' }).count()).toBe(0);
    await inside.getByRole('button', { name: /^Sodas/ }).click();
    await page.getByRole('heading', { name: 'Sodas' }).waitFor();
  });
});
