// The sale screen's catalogue panel in Chromium against the real till core, on a till set up from a generated
// shop of the demo back office: quick-key pages and category keys, searching under a controlled clock, paying
// from the search field, a tile's stepper, and the stock text of an item below zero.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { DEMO_STAFF, signIn, startLoopback, type Loopback, type ShopSummary } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';

interface Member {
  uuid: string;
  name: string;
  pin: string;
}

// The demo's cashier may manage shifts, which counts as a manager on the till: this one may not.
const CASHIER: Member = { uuid: 'shop-cashier', name: 'Baraka', pin: '2580' };
const SHOP = {
  branch: {
    shop: { items: 40 },
    staff: [
      { ...DEMO_STAFF.manager, role: 'merchant_manager', permissions: ['tenant.pos.shifts.manage', 'tenant.pos.devices.manage'] },
      { ...CASHIER, role: 'cashier', permissions: ['tenant.pos.shifts.view'] },
    ],
  },
};
const QUICK_KEY_PAGES = 3;

let browser: Browser;
let context: BrowserContext | null = null;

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

// The till commands each page sent, in order.
const sent = new WeakMap<Page, string[]>();

function watchCommands(page: Page) {
  const names: string[] = [];
  sent.set(page, names);
  page.on('request', (request) => {
    if (!request.url().endsWith(INVOKE_PATH)) return;
    const key = (JSON.parse(request.postData() ?? '{}') as { key?: string }).key ?? '';
    names.push(key.replace(/^plugin:[^|]*\|/, ''));
  });
}

function callsOf(page: Page, command: string): number {
  return (sent.get(page) ?? []).filter((name) => name === command).length;
}

// A till of the generated shop with a shift of the member's, opened through the driver.
async function shopWithShift(member: Member): Promise<Loopback> {
  const loopback = await startLoopback({ till: 'set_up', scenario: SHOP });
  const session = await signIn(loopback.driver, member);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  return loopback;
}

// Signs the member in on a fresh page, which shows the sale screen with an empty cart.
async function openSale(loopback: Loopback, member: Member): Promise<Page> {
  await loopback.driver.invoke('clear_open_sale');
  context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  await context.route('**/*', (route) =>
    route.request().url().startsWith(loopback.url) ? route.continue() : route.abort(),
  );
  await loopback.install(context);
  const page = await context.newPage();
  watchCommands(page);
  await page.goto(loopback.url);
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(member.name) }).click();
  for (const digit of member.pin) await page.locator('.pin-pad .keys button', { hasText: digit }).first().click();
  await page.getByRole('region', { name: 'Items' }).waitFor();
  return page;
}

function search(page: Page) {
  return page.getByRole('searchbox', { name: 'Search items by name, code, barcode or category' });
}

function tabs(page: Page) {
  return page.getByRole('tablist', { name: 'Categories' });
}

function cartLines(page: Page) {
  return page.locator('.cart .lines .line');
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
    const before = callsOf(page, 'search_catalogue');
    const piece = shop.pieces[0];
    await search(page).pressSequentially(piece.name.slice(0, 2));
    await page.clock.runFor(59);
    expect(callsOf(page, 'search_catalogue')).toBe(before);
    await page.clock.runFor(1);
    const results = page.getByRole('region', { name: 'Search results' });
    await results.locator('.tile').first().waitFor();
    expect(callsOf(page, 'search_catalogue')).toBe(before + 1);

    // Enter on a word that is no code takes the first result; Enter on the empty field pays.
    await search(page).fill(piece.name);
    await page.clock.runFor(60);
    await results.getByRole('button', { name: new RegExp(`^Add ${piece.name},`) }).waitFor();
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
    loopback = await shopWithShift(DEMO_STAFF.manager);
  });

  afterAll(async () => {
    await loopback?.stop();
  });

  test('sees how far below zero an item stands', async () => {
    const page = await openSale(loopback, DEMO_STAFF.manager);
    await tabs(page).getByRole('tab', { name: /^All items/ }).click();
    const short = loopback.shop!.out_of_stock[0];
    const tile = page.locator('.tile', { has: page.getByRole('button', { name: new RegExp(`^Add ${short.name},`) }) });
    await tile.waitFor();
    expect(await tile.locator('.stock').textContent()).toBe('Out of stock (\u22122)');
  });
});
