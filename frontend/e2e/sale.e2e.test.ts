// The sale screen in Chromium against the real till core, on a till set up from the demo back office's
// generated shop: scanned codes typed as fast bursts, typed prefixes and the checks before adding.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { DEMO_STAFF, ean13CheckDigit, signIn, startLoopback, type Loopback, type ShopSummary } from './loopback';
import { tillContext } from './loopback/till_context';
import { scanBurst as scan } from './scanner';

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback;
let shop: ShopSummary;

/** The money form the screens show. */
function money(cents: number): string {
  const whole = Math.floor(cents / 100).toLocaleString('en-KE');
  return cents % 100 === 0 ? `KES ${whole}` : `KES ${whole}.${String(cents % 100).padStart(2, '0')}`;
}

/** Picks the member on the sign-in screen, types the PIN and waits for the sale screen. */
async function signInOnPage(page: Page, member: { name: string; pin: string }): Promise<void> {
  const staff = page.getByRole('list', { name: 'Staff' });
  await staff.getByRole('button', { name: new RegExp(member.name) }).click();
  for (const digit of member.pin) await page.locator('.pin-pad .keys button', { hasText: digit }).first().click();
  await page.locator('[data-screen="RetailSaleScreen"]').waitFor();
}

async function openSaleScreen(): Promise<Page> {
  context = await tillContext(browser, loopback);
  const page = await context.newPage();
  await page.goto(loopback.url);
  await signInOnPage(page, DEMO_STAFF.cashier);
  await page.getByText(shop.categories[0].name).first().waitFor();
  await page.locator('input[type="search"]').focus();
  return page;
}

/** A person typing into the search field. */
async function typeSlowly(page: Page, text: string): Promise<void> {
  await page.keyboard.type(text, { delay: 80 });
}

async function cartLines(page: Page): Promise<{ name: string; amount: string }[]> {
  return page.locator('.bill-line').evaluateAll((rows) =>
    rows.map((row) => ({
      name: row.querySelector('.name')?.textContent?.trim() ?? '',
      amount: row.querySelector('.amount')?.textContent?.trim() ?? '',
    })),
  );
}

/** Waits for `count` lines, each priced (its charged amount shown). */
async function waitForLines(page: Page, count: number): Promise<void> {
  try {
    await page.waitForFunction((n) => {
      const amounts = Array.from(document.querySelectorAll('.bill-line'), (row) => row.querySelector('.amount')?.textContent?.trim() ?? '');
      return amounts.length === n && amounts.every((amount) => amount !== '');
    }, count, { timeout: 15000 });
  } catch (caught) {
    const cart = await page.locator('.cart-pane').textContent().catch(() => null);
    throw new Error(`${String(caught)}\nthe cart shows: ${cart?.replace(/\s+/g, ' ')}`);
  }
}

async function confirmation(page: Page, title: string) {
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  return dialog;
}

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await startLoopback({ till: 'set_up', scenario: { branch: { shop: { items: 40 } } } });
  shop = loopback.shop!;
  const session = await signIn(loopback.driver, DEMO_STAFF.cashier);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
  // Each test starts with no kept sale; a save the page sent just before it closed lands first.
  await new Promise((wait) => setTimeout(wait, 500));
  await loopback.driver.invoke('clear_open_sale');
});

describe('scanning', () => {
  test('an item’s line shows its name and charged amount; the same item again makes quantity 2', async () => {
    const page = await openSaleScreen();
    const [bread] = shop.pieces;
    await scan(page, bread.barcode!);
    await waitForLines(page, 1);
    expect(await cartLines(page)).toEqual([{ name: bread.name, amount: money(bread.price_cents!) }]);

    await scan(page, bread.barcode!);
    await page.locator('.bill-line .amount', { hasText: money(2 * bread.price_cents!) }).waitFor();
    expect(await cartLines(page)).toHaveLength(1);
  });

  test('A, B, A gives three lines', async () => {
    const page = await openSaleScreen();
    const [a, b] = shop.pieces;
    for (const [at, item] of [a, b, a].entries()) {
      await scan(page, item.barcode!);
      await waitForLines(page, at + 1);
    }
    expect((await cartLines(page)).map((line) => line.name)).toEqual([a.name, b.name, a.name]);
  });

  test('"3*" then a scan adds 3', async () => {
    const page = await openSaleScreen();
    const item = shop.pieces[2];
    await typeSlowly(page, '3*');
    await page.getByText('×3 next item').waitFor();
    await scan(page, item.barcode!);
    await waitForLines(page, 1);
    await page.locator('.bill-line .amount', { hasText: money(3 * item.price_cents!) }).waitFor();
  });

  test('1200 pieces ask "Check the quantity" and "No" adds nothing', async () => {
    const page = await openSaleScreen();
    await typeSlowly(page, '1200*');
    await scan(page, shop.pieces[0].barcode!);
    const dialog = await confirmation(page, 'Check the quantity');
    expect(await dialog.textContent()).toContain('Are you sure? 1,200 pieces');
    await dialog.getByRole('button', { name: 'No' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await cartLines(page)).toEqual([]);
  });

  test('two age-restricted items ask "Customer is 18 or older?" once', async () => {
    const page = await openSaleScreen();
    const [first, second] = shop.age_restricted;
    await scan(page, first.barcode!);
    const dialog = await confirmation(page, 'Customer is 18 or older?');
    await dialog.getByRole('button', { name: 'Yes' }).click();
    await waitForLines(page, 1);
    await scan(page, second.barcode!);
    await waitForLines(page, 2);
    expect(await page.getByRole('dialog').count()).toBe(0);
  });

  test('a scale price label adds a fixed line without the quantity check', async () => {
    const page = await openSaleScreen();
    const meat = shop.weighed[0];
    await typeSlowly(page, '2000*');
    await scan(page, meat.label);
    // The line is there before its pricing: the generated shop's settings do not price a decimal quantity.
    await page.waitForFunction(() => document.querySelectorAll('.bill-line').length === 1);
    expect(await page.getByRole('dialog').count()).toBe(0);
    await page.getByText('The quantity cannot change for this item.').waitFor();
    expect(await page.getByRole('button', { name: 'One more' }).count()).toBe(0);
    expect(await page.locator('.bill-line').textContent()).toContain('0.25');
  });

  test.each([
    { name: 'an unknown 123456', code: '123456', text: 'No item with barcode 123456.' },
    { name: 'a bad check digit', code: 'bad', text: 'Barcode not read. Scan again.' },
  ])('$name shows "$text"', async ({ code, text }) => {
    const page = await openSaleScreen();
    const twelve = '590123412345';
    const wrong = twelve + String((Number(ean13CheckDigit(twelve)) + 1) % 10);
    await scan(page, code === 'bad' ? wrong : code);
    const banner = page.getByRole('alert').filter({ hasText: text });
    await banner.waitFor();
    expect(await cartLines(page)).toEqual([]);
  });

  test('a typed code that is not found is left for the search', async () => {
    const page = await openSaleScreen();
    const item = shop.pieces[1];
    await typeSlowly(page, item.name);
    await page.getByRole('button', { name: new RegExp(`^Add ${item.name}`) }).first().waitFor();
    await page.keyboard.press('Enter');
    await waitForLines(page, 1);
    expect((await cartLines(page))[0].name).toBe(item.name);
  });

  test('a typed 12345 that is no code takes the first search result', async () => {
    // An item whose name holds the number, brought by a catalogue change.
    const item = { uuid: 'shop-exercise-book', name: 'Exercise book 12345', price_cents: 12000 };
    const data = {
      ...item,
      kind: 'product',
      category_uuid: shop.categories[0].uuid,
      stock_unit_uuid: 'gen-unit-pc',
      is_active: true,
    };
    const changes = [{ seq: 2, entity: 'catalogue_item', operation: 'upsert', key: item.uuid, data }];
    await loopback.scenario({
      branch: { shop: { items: 40 } },
      answers: [{ path: '/api/v1/pos/changes', times: 1, body: { changes, next_since: 2, has_more: false } }],
    });
    await loopback.driver.invoke('sync_now');
    const page = await openSaleScreen();
    await typeSlowly(page, '12345');
    await page.getByRole('button', { name: new RegExp(`^Add ${item.name}`) }).first().waitFor();
    await page.keyboard.press('Enter');
    await waitForLines(page, 1);
    expect(await cartLines(page)).toEqual([{ name: item.name, amount: 'KES 120' }]);
    expect(await page.getByRole('alert').filter({ hasText: 'No item with barcode' }).count()).toBe(0);
  });
});

describe('keeping the sale', () => {
  test('a reload keeps the sale, and the pay screen that was open', async () => {
    const page = await openSaleScreen();
    await scan(page, shop.pieces[0].barcode!);
    await waitForLines(page, 1);
    await scan(page, shop.pieces[1].barcode!);
    await waitForLines(page, 2);
    await page.keyboard.press('F10');
    const pay = page.getByRole('dialog', { name: 'Pay' });
    await pay.getByRole('textbox', { name: 'Cash handed over in KES' }).fill('10');
    await pay.getByRole('button', { name: 'Add cash' }).click();
    await pay.getByRole('button', { name: 'Remove Cash' }).waitFor();
    // The open sale is written 250 ms after the last change.
    await page.waitForTimeout(600);
    await page.reload();
    await signInOnPage(page, DEMO_STAFF.cashier);
    await waitForLines(page, 2);
    expect((await cartLines(page)).map((line) => line.name)).toEqual([shop.pieces[0].name, shop.pieces[1].name]);
    await pay.getByRole('button', { name: 'Remove Cash' }).waitFor();
    expect((await pay.getByRole('list', { name: 'Payments added' }).innerText()).replace(/\s+/g, ' ')).toContain(
      'Cash · handed over KES 10',
    );
  });
});

describe('keys', () => {
  test('F1 opens the help while typing; Delete in the empty field removes the selected line, with text it edits', async () => {
    const page = await openSaleScreen();
    await scan(page, shop.pieces[0].barcode!);
    await waitForLines(page, 1);
    await scan(page, shop.pieces[1].barcode!);
    await waitForLines(page, 2);

    await typeSlowly(page, 'ri');
    await page.keyboard.press('F1');
    const help = page.getByRole('dialog', { name: 'Help and shortcuts' });
    await help.waitFor();
    expect(await help.getByRole('row', { name: /Add one to the selected line/ }).textContent()).toMatch(/^\+/);
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });

    const field = page.locator('input[type="search"]');
    await field.focus();
    await page.keyboard.press('End');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Home');
    await page.keyboard.press('Delete');
    expect(await field.inputValue()).toBe('');
    expect(await page.locator('.bill-line').count()).toBe(2);
    await page.keyboard.press('Delete');
    await waitForLines(page, 1);
    expect((await cartLines(page))[0].name).toBe(shop.pieces[0].name);
  });
});

describe('the help\'s keys', () => {
  // What each F key of the help opens, pressed in the search field through the shell's key guard.
  const opened = [
    { key: 'F1', dialog: 'Help and shortcuts' },
    { key: 'F3', dialog: 'Customer' },
    { key: 'F5', dialog: 'Suspend this sale' },
    { key: 'F6', dialog: 'Suspended sales' },
    { key: 'F7', dialog: 'Returns and voids', close: 'Back to sale' },
    { key: 'F8', dialog: 'Cash' },
    { key: 'F9', dialog: 'Shift summary' },
    { key: 'F10', dialog: 'Pay' },
  ];

  test('every F key the help lists opens what it says', async () => {
    const page = await openSaleScreen();
    await scan(page, shop.pieces[0].barcode!);
    await waitForLines(page, 1);
    const help = page.getByRole('dialog', { name: 'Help and shortcuts' });
    await page.locator('input[type="search"]').press('F1');
    for (const { key } of opened) await help.getByRole('row', { name: new RegExp(`^${key} `) }).waitFor();
    // Every F key the help lists is tried here or below; F4 is not listed, this shop giving no discounts.
    const listed = (await help.locator('tr th kbd').allTextContents()).filter((k) => /^F\d+$/.test(k));
    expect(listed.sort()).toEqual([...opened.map((o) => o.key), 'F2', 'F12'].sort());
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });

    for (const { key, dialog, close } of opened) {
      await page.locator('input[type="search"]').press(key);
      const shown = page.getByRole('dialog', { name: dialog, exact: true });
      await shown.waitFor();
      if (close) await shown.getByRole('button', { name: close }).click();
      else await page.keyboard.press('Escape');
      await shown.waitFor({ state: 'detached' });
    }
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('F2');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('type'))).toBe('search');
    await page.keyboard.press('F12');
    await page.getByText(/^Locked by /).waitFor();
  });
});

describe('the menu\'s dialogs', () => {
  async function pickFromMenu(page: Page, entry: string) {
    await page.getByRole('button', { name: 'Menu', exact: true }).click();
    await page.getByRole('dialog', { name: 'Menu' }).getByRole('button', { name: entry }).click();
  }

  test('a PIN typed after "Settings (needs a manager)" goes to the approval, and none of it to the search field', async () => {
    const page = await openSaleScreen();
    await pickFromMenu(page, 'Settings (needs a manager)');
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.waitFor();
    // The demo manager may change till settings: the four digits approve and the settings open.
    await typeSlowly(page, DEMO_STAFF.manager.pin);
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    expect(await approval.count()).toBe(0);
    expect(await page.locator('input[type="search"]').inputValue()).toBe('');
    expect(await page.getByText(/Nothing matches/).count()).toBe(0);
  });

  test('Sync status takes the keyboard: typing stays out of the search field and Escape closes it', async () => {
    const page = await openSaleScreen();
    await pickFromMenu(page, 'Sync status');
    const sync = page.getByRole('dialog', { name: 'Sync status' });
    await sync.waitFor();
    await typeSlowly(page, '42');
    expect(await page.locator('input[type="search"]').inputValue()).toBe('');
    await page.keyboard.press('Escape');
    await sync.waitFor({ state: 'detached' });
    await typeSlowly(page, 'ri');
    expect(await page.locator('input[type="search"]').inputValue()).toBe('ri');
  });

  test('with no receipt printer the shift summary says it was not printed and offers "Print"', async () => {
    const page = await openSaleScreen();
    await page.keyboard.press('F9');
    const summary = page.getByRole('dialog', { name: 'Shift summary' });
    await summary.locator('.shift-report').waitFor();
    const meta = (await summary.locator('.shift-report .meta').textContent()) ?? '';
    expect(meta).toContain('not printed (no receipt printer)');
    expect(meta).not.toMatch(/printed \d/);
    expect(await summary.getByRole('button', { name: 'Print again' }).count()).toBe(0);
    await summary.getByRole('button', { name: 'Print', exact: true }).waitFor();
  });
});
