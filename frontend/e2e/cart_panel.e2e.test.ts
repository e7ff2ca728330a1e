// The sale screen's cart panel in Chromium against the real till core, on a till set up from a generated shop
// whose settings allow discounts up to 20 %: a line discount with its reason, a discount above the cap approved
// by a manager, swiping a line away, voiding a cart that has been open for 9 or 10 minutes, and taking the new
// prices after a catalogue change.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import type { Loopback, ShopSummary } from './loopback';
import { CASHIER, cartLines, MANAGER, openSale, searchField, shopWithShift, typePin } from './sale_shop';

const M = '\u2212';
const SETTINGS = {
  entities: {
    tenant_settings: [
      {
        capabilities: ['payment_method', 'quantity_on_any_item', 'returns', 'discounts'],
        discount_reasons: ['Damaged', 'Other'],
        sale_settings: { max_staff_discount_percent: 20 },
      },
    ],
  },
};

let browser: Browser;
let loopback: Loopback;
let shop: ShopSummary;
let context: BrowserContext | null = null;
let sent: string[] = [];

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await shopWithShift(CASHIER, SETTINGS);
  shop = loopback.shop!;
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

async function open(beforeSignIn?: (page: Page) => Promise<void>): Promise<Page> {
  const opened = await openSale(browser, loopback, CASHIER, beforeSignIn);
  context = opened.context;
  sent = opened.commands;
  return opened.page;
}

// Scans the nth piece of the shop by typing its barcode; answers its name once its line is priced.
async function scanPiece(page: Page, n: number): Promise<string> {
  const piece = shop.pieces[n];
  await searchField(page).fill(piece.barcode!);
  await searchField(page).press('Enter');
  await cartLines(page).locator('.name', { hasText: piece.name }).waitFor();
  return piece.name;
}

async function discountLine(page: Page, shillings: string, reason: string) {
  await page.getByRole('button', { name: 'Discount on this line' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('textbox', { name: 'Amount (KES)' }).fill(shillings);
  await dialog.getByRole('button', { name: reason, exact: true }).click();
  await dialog.getByRole('button', { name: 'Apply discount' }).click();
  await dialog.waitFor({ state: 'detached' });
}

async function voidCart(page: Page) {
  await page.getByRole('button', { name: 'Void the sale' }).click();
  const confirm = page.getByRole('dialog', { name: 'Void this sale' });
  await confirm.waitFor();
  await confirm.getByRole('button', { name: 'Void the sale' }).click();
  await page.locator('.cart .empty-text', { hasText: 'No items' }).waitFor();
}

describe('cart panel', () => {
  test('a line discount with the reason Damaged reads "Discount (Damaged) −KES 10"', async () => {
    const page = await open();
    await scanPiece(page, 0);
    await discountLine(page, '10', 'Damaged');
    await cartLines(page).locator('.detail', { hasText: `Discount (Damaged) ${M}KES 10` }).waitFor();
  });

  test('a discount above the cap shows "Approve"; a manager\'s approval prices it', async () => {
    const page = await open();
    await scanPiece(page, 1);
    const half = Math.round(shop.pieces[1].price_cents! / 200);
    await discountLine(page, String(half), 'Other');
    const bar = page.locator('.cart .bar.error');
    await bar.waitFor();
    expect(await page.getByRole('button', { name: /^Pay KES/ }).isDisabled()).toBe(true);
    await bar.getByRole('button', { name: 'Approve' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.waitFor();
    await typePin(page, MANAGER.pin);
    await bar.waitFor({ state: 'detached' });
    await cartLines(page).locator('.detail', { hasText: `Discount (Other) ${M}KES ${half}` }).waitFor();
    expect(await page.getByRole('button', { name: /^Pay KES/ }).isDisabled()).toBe(false);
  });

  test('a swipe of 60 pixels puts the line back, one of 100 pixels removes it', async () => {
    const page = await open();
    await scanPiece(page, 2);
    const swipe = async (distance: number) => {
      const box = (await cartLines(page).first().locator('.bill-line').boundingBox())!;
      const y = box.y + box.height / 2;
      const x = box.x + box.width / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x - distance, y, { steps: 10 });
      await page.mouse.up();
    };
    await swipe(60);
    expect(await cartLines(page).count()).toBe(1);
    expect(await cartLines(page).first().evaluate((line) => (line as HTMLElement).style.transform)).toBe('');
    await swipe(100);
    await page.locator('.cart .empty-text', { hasText: 'No items' }).waitFor();
  });

  test.each([
    { minutes: 9, recorded: 0 },
    { minutes: 10, recorded: 1 },
  ])('voiding a cart started $minutes minutes ago records the clearing $recorded times', async ({ minutes, recorded }) => {
    // The page's clock starts that long ago, so the sale starts then; it is set to the real time before voiding.
    const page = await open((p) => p.clock.install({ time: Date.now() - minutes * 60000 - 5000 }));
    await scanPiece(page, 3);
    await page.clock.setSystemTime(Date.now());
    await voidCart(page);
    expect(sent.filter((name) => name === 'record_cart_cleared')).toHaveLength(recorded);
  });

  // Last: it replaces the scenario in force with a scripted answer.
  test('"Update prices" after a catalogue change takes the new price', async () => {
    const page = await open();
    const piece = shop.pieces[4];
    await scanPiece(page, 4);
    // Whole shillings, so the amount reads "KES <n>".
    const raised = Math.ceil(piece.price_cents! / 100) * 100 + 1000;
    const data = { uuid: piece.uuid, name: piece.name, kind: 'product', price_cents: raised, is_active: true };
    const changes = [{ seq: 2, entity: 'catalogue_item', operation: 'upsert', key: piece.uuid, data }];
    await loopback.scenario({
      answers: [{ path: '/api/v1/pos/changes', times: 1, body: { changes, next_since: 2, has_more: false } }],
    });
    await loopback.driver.invoke('sync_now');
    const bar = page.locator('.cart .bar', { hasText: 'Prices have changed.' });
    await bar.waitFor();
    await bar.getByRole('button', { name: 'Update prices' }).click();
    await bar.waitFor({ state: 'detached' });
    await cartLines(page).locator('.amount', { hasText: `KES ${raised / 100}` }).waitFor();
    await cartLines(page).locator('.detail', { hasText: 'Price changed since it was suspended' }).waitFor();
  });
});
