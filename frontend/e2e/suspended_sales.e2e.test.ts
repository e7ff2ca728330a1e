// Suspending and resuming sales in Chromium against the real till core, on a till set up from a generated shop:
// the default label and the list's lines, F5 through the shell's key guard, the question when a sale is on
// screen, a suspended sale taken meanwhile, a withdrawn item and the age check of a resumed sale.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { formatMoney } from '../src/lib/format';
import { launchChromium } from './browser';
import type { BranchScenario, Loopback, ShopItem, ShopSummary } from './loopback';
import { CASHIER, cartLines, openSale, searchField, shopWithShift } from './sale_shop';
import { nairobiTime, pastMidnightWithin, syncChanges } from './shop_changes';
import { catalogueLine } from './shift_till';

const BRANCH: BranchScenario = { shop: { items: 40, out_of_stock: 0 } };

interface Parked {
  id: string;
  label: string;
  created_at: number;
}

let browser: Browser;
let loopback: Loopback;
let shop: ShopSummary;
let context: BrowserContext | null = null;

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await shopWithShift(CASHIER, BRANCH);
  shop = loopback.shop!;
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
  // Each test starts with no suspended sales.
  const session = await loopback.driver.invoke('sign_in', { staffUuid: CASHIER.uuid, pin: CASHIER.pin });
  for (const parked of await parkedSales())
    await loopback.driver.invoke('discard_parked_sale', { session, id: parked.id, reason: 'Test over' });
});

async function open(beforeSignIn?: (page: Page) => Promise<void>): Promise<Page> {
  const opened = await openSale(browser, loopback, CASHIER, beforeSignIn);
  context = opened.context;
  return opened.page;
}

function parkedSales(): Promise<Parked[]> {
  return loopback.driver.invoke<Parked[]>('parked_sales');
}

async function scan(page: Page, item: ShopItem, lines: number): Promise<void> {
  await searchField(page).fill(item.barcode!);
  await searchField(page).press('Enter');
  await page.waitForFunction((n) => {
    const amounts = Array.from(document.querySelectorAll('.cart .lines .line .amount'), (a) => a.textContent?.trim());
    return amounts.length === n && amounts.every((amount) => !!amount);
  }, lines);
}

async function suspend(page: Page, name: string): Promise<void> {
  await page.getByRole('group', { name: 'Sale actions' }).getByRole('button', { name: 'Suspend' }).click();
  const dialog = page.getByRole('dialog', { name: 'Suspend this sale' });
  await dialog.getByRole('textbox', { name: 'Name (optional)' }).fill(name);
  await dialog.getByRole('button', { name: 'Suspend sale' }).click();
  await dialog.waitFor({ state: 'detached' });
  await emptyCart(page);
}

async function emptyCart(page: Page): Promise<void> {
  await page.locator('.cart .empty-text', { hasText: 'No items' }).waitFor();
}

async function openList(page: Page) {
  await page.locator('.cart-buttons').getByRole('button', { name: 'Resume' }).click();
  const list = page.getByRole('dialog', { name: 'Suspended sales' });
  await list.locator('.parked, .empty-text').first().waitFor();
  return list;
}

function listed(list: Locator, label: string) {
  return list.locator('.parked-sale', { has: list.page().locator('strong', { hasText: label }) });
}

describe('suspending', () => {
  test('an empty name gives the label of the dialog’s opening; the list shows who, when, how many, the total', async () => {
    // The list gives the time alone to a sale of the page's day: the two minutes below do not pass midnight.
    await pastMidnightWithin(3 * 60000);
    // The page's clock starts at the last whole minute, so that the dialog opens within that minute.
    const start = Math.floor(Date.now() / 60000) * 60000;
    const page = await open((p) => p.clock.install({ time: start }));
    const [first, second] = shop.pieces;
    await scan(page, first, 1);
    await scan(page, second, 2);
    await scan(page, second, 2);

    await page.getByRole('group', { name: 'Sale actions' }).getByRole('button', { name: 'Suspend' }).click();
    const dialog = page.getByRole('dialog', { name: 'Suspend this sale' });
    await dialog.waitFor();
    // Two minutes pass before the cashier confirms: the label keeps the opening's time.
    await page.clock.fastForward('02:00');
    await dialog.getByRole('textbox', { name: 'Name (optional)' }).fill('   ');
    await dialog.getByRole('button', { name: 'Suspend sale' }).click();
    await page.locator('.notices', { hasText: 'Sale suspended.' }).waitFor();
    await emptyCart(page);

    const label = `Suspended ${nairobiTime(start)}`;
    const [parked] = await parkedSales();
    expect(parked.label).toBe(label);
    const list = await openList(page);
    const line = listed(list, label);
    const when = nairobiTime(parked.created_at);
    expect(await line.locator('.small').textContent()).toBe(`${CASHIER.name} · ${when} · 2 items`);
    expect(await line.locator('.total').textContent()).toBe(formatMoney(first.price_cents! + 2 * second.price_cents!));
  }, 4 * 60000);
});

describe('the keys', () => {
  test('F5 with lines in the cart opens the suspend dialog and reloads nothing; nor does Ctrl+R', async () => {
    const page = await open();
    await scan(page, shop.pieces[0], 1);
    // Gone with a reload.
    await page.evaluate(() => ((window as { kept?: boolean }).kept = true));
    await searchField(page).press('F5');
    const dialog = page.getByRole('dialog', { name: 'Suspend this sale' });
    await dialog.waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+r');
    await page.keyboard.press('F5');
    await dialog.waitFor();
    expect(await page.evaluate(() => (window as { kept?: boolean }).kept)).toBe(true);
    expect(await cartLines(page).count()).toBe(1);
  });
});

describe('resuming', () => {
  test('with a sale on screen it asks first, and "Cancel" changes nothing', async () => {
    const page = await open();
    await scan(page, shop.pieces[0], 1);
    await suspend(page, 'Mama Njeri');
    await scan(page, shop.pieces[1], 1);

    const list = await openList(page);
    await listed(list, 'Mama Njeri').click();
    const ask = page.getByRole('dialog', { name: 'A sale is on screen' });
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await ask.waitFor({ state: 'detached' });
    expect(await cartLines(page).locator('.name').allTextContents()).toEqual([shop.pieces[1].name]);
    expect((await parkedSales()).map((p) => p.label)).toEqual(['Mama Njeri']);
  });

  test('a suspended sale taken meanwhile is "gone"; the sale on screen stays suspended and off the screen', async () => {
    const page = await open();
    await scan(page, shop.pieces[0], 1);
    await suspend(page, 'Taken elsewhere');
    await scan(page, shop.pieces[2], 1);

    const list = await openList(page);
    const [taken] = await parkedSales();
    await loopback.driver.invoke('recall_sale', { id: taken.id });
    await listed(list, 'Taken elsewhere').click();
    const ask = page.getByRole('dialog', { name: 'A sale is on screen' });
    await ask.getByRole('button', { name: 'Suspend and resume' }).click();
    await list.getByRole('alert').filter({ hasText: 'That suspended sale is gone.' }).waitFor();
    // The list is read again: only the sale that was on screen, suspended just now.
    await listed(list, 'Taken elsewhere').waitFor({ state: 'detached' });
    await list.locator('.parked-sale').first().waitFor();
    expect(await list.locator('.parked-sale').count()).toBe(1);
    expect(await list.locator('.parked-sale strong').textContent()).toMatch(/^Suspended /);
    await list.getByRole('button', { name: 'Close' }).click();
    await emptyCart(page);
  });

  test('a withdrawn item warns and blocks paying until its line goes', async () => {
    const page = await open();
    const [kept, withdrawn] = [shop.pieces[3], shop.pieces[4]];
    await scan(page, kept, 1);
    await scan(page, withdrawn, 2);
    await suspend(page, 'Withdrawn item');
    await syncChanges(loopback, { branch: BRANCH }, [
      {
        entity: 'catalogue_item',
        key: withdrawn.uuid,
        data: {
          uuid: withdrawn.uuid,
          name: withdrawn.name,
          kind: 'product',
          price_cents: withdrawn.price_cents,
          is_active: false,
        },
      },
    ]);

    const list = await openList(page);
    await listed(list, 'Withdrawn item').click();
    await list.waitFor({ state: 'detached' });
    await page.locator('.notices', { hasText: '1 item no longer sold. Remove it to carry on.' }).waitFor();
    const pay = page.getByRole('button', { name: /^Pay KES/ });
    expect(await pay.isDisabled()).toBe(true);
    // The cart cannot be priced, so the lines go without their names until then.
    await cartLines(page).filter({ hasText: 'No longer sold' }).locator('.bill-line').click();
    await page.getByRole('button', { name: 'Remove this line' }).click();
    await cartLines(page).locator('.name', { hasText: kept.name }).waitFor();
    expect(await cartLines(page).count()).toBe(1);
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>('.btn-pay')?.disabled);
  });

  test('an age confirmed before suspending comes back with the sale; a sale suspended without one asks after the list closes', async () => {
    const page = await open();
    const drink = shop.age_restricted[0];
    await searchField(page).fill(drink.barcode!);
    await searchField(page).press('Enter');
    const ask = page.getByRole('dialog', { name: 'Customer is 18 or older?' });
    await ask.getByRole('button', { name: 'Yes' }).click();
    await cartLines(page).locator('.name', { hasText: drink.name }).waitFor();
    await suspend(page, 'Age checked');

    let list = await openList(page);
    await listed(list, 'Age checked').click();
    await list.waitFor({ state: 'detached' });
    await cartLines(page).locator('.name', { hasText: drink.name }).waitFor();
    expect(await ask.count()).toBe(0);

    // Parked by another till without the check: asked once the list has closed, with the sale on screen put aside.
    const session = await loopback.driver.invoke('sign_in', { staffUuid: CASHIER.uuid, pin: CASHIER.pin });
    await loopback.driver.invoke('park_sale', { session, cart: { lines: [catalogueLine(drink.uuid)] }, label: 'Not checked', ownerStaffUuid: null });
    list = await openList(page);
    await listed(list, 'Not checked').click();
    await page.getByRole('dialog', { name: 'A sale is on screen' }).getByRole('button', { name: 'Suspend and resume' }).click();
    await ask.waitFor();
    expect(await list.count()).toBe(0);
    await ask.getByRole('button', { name: 'Yes' }).click();
    await cartLines(page).locator('.name', { hasText: drink.name }).waitFor();
  });
});
