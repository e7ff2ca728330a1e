// The returns-and-voids dialog in Chromium against the real till core, on a till set up from a generated shop
// without returns: one sale in a closed shift and three in the open one, sold through the driver. The void tab
// and its receipt dialog, voiding with a reason and a manager's approval, then (returns switched on) the sales
// search while the cashier types.
import { randomUUID } from 'node:crypto';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, type BranchScenario, type Loopback, type ShopItem } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { CASHIER, MANAGER, openSale, shopWithShift, typePin } from './sale_shop';
import { scanBurst as scan } from './scanner';
import { syncChanges } from './shop_changes';

const CAPABILITIES = ['payment_method', 'quantity_on_any_item'];
const BRANCH: BranchScenario = {
  shop: { items: 40, out_of_stock: 0 },
  entities: { tenant_settings: [{ capabilities: CAPABILITIES }] },
};

interface Sold {
  receipt: string;
  item: ShopItem;
}

interface Listed {
  sale_uuid: string;
  receipt_number: string;
}

let browser: Browser;
let loopback: Loopback;
let context: BrowserContext | null = null;
let sent: string[] = [];
let earlier: Sold;
// Sold in the open shift.
const sold: Sold[] = [];

async function sell(item: ShopItem): Promise<Sold> {
  const session = await signIn(loopback.driver, CASHIER);
  const cart = { lines: [{ line_uuid: randomUUID(), item: { source: 'catalogue', item_uuid: item.uuid }, quantity: '1' }] };
  const cash = { method: 'cash', amount_cents: item.price_cents, tendered_cents: item.price_cents };
  const done = await loopback.driver.invoke<{ receipt_number: string }>('complete_sale', {
    session,
    cart,
    tenders: [cash],
    approvals: [],
  });
  return { receipt: done.receipt_number, item };
}

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await shopWithShift(CASHIER, BRANCH);
  const pieces = loopback.shop!.pieces;
  earlier = await sell(pieces[0]);
  const session = await signIn(loopback.driver, CASHIER);
  await loopback.driver.invoke('close_shift', { session, count: { counted_cash_cents: pieces[0].price_cents } });
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  for (const item of pieces.slice(1, 4)) sold.push(await sell(item));
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

async function openReturns(title: string) {
  const opened = await openSale(browser, loopback, CASHIER);
  context = opened.context;
  sent = opened.commands;
  const page = opened.page;
  await page.locator('.cart-buttons').getByRole('button', { name: 'Returns' }).click();
  const dialog = page.getByRole('dialog', { name: title });
  await dialog.waitFor();
  return { page, dialog };
}

function voidable(dialog: Locator) {
  return dialog.getByRole('list', { name: 'Sales in this shift' }).getByRole('listitem');
}

/** A scanner: the code's key presses and Enter in one burst. */
describe('without returns', () => {
  test('it opens on the void tab with the open shift’s sales; a scan only closes the receipt dialog', async () => {
    const { page, dialog } = await openReturns('Void a sale');
    const tabs = dialog.getByRole('tablist', { name: 'Returns and voids' }).getByRole('tab');
    const selected = dialog.getByRole('tab', { selected: true });
    // "Bottles back" is there too: the shop has deposit items.
    expect(await tabs.allTextContents()).not.toContain('Return or exchange');
    expect(await selected.textContent()).toBe('Void a sale');

    const rows = voidable(dialog);
    await rows.first().waitFor();
    expect(await rows.locator('strong').allTextContents()).toEqual(expect.arrayContaining(sold.map((s) => s.receipt)));
    expect(await rows.count()).toBe(sold.length);
    // The closed shift's sale is among today's sales, but not offered for a void.
    const today = await loopback.driver.invoke<Listed[]>('recent_sales', { query: null });
    expect(today.map((s) => s.receipt_number)).toContain(earlier.receipt);

    const [first] = sold;
    await rows.filter({ hasText: first.receipt }).getByRole('button', { name: 'Show receipt' }).click();
    const receipt = page.getByRole('dialog', { name: `Receipt ${first.receipt}` });
    await receipt.getByRole('list', { name: 'Receipt lines' }).getByText(first.item.name).first().waitFor();

    await scan(page, sold[1].item.barcode!);
    await receipt.waitFor({ state: 'detached' });
    await scan(page, sold[1].item.barcode!);
    await page.waitForTimeout(300);
    expect(await tabs.allTextContents()).not.toContain('Return or exchange');
    expect(await selected.textContent()).toBe('Void a sale');
    expect(await rows.count()).toBe(sold.length);
    expect(sent).not.toContain('find_sale_for_return');
  });

  test('a void needs a reason and a manager; a cancelled approval calls nothing; a void takes the sale off', async () => {
    const { page, dialog } = await openReturns('Void a sale');
    const target = sold[2];
    await voidable(dialog).filter({ hasText: target.receipt }).getByRole('button', { name: 'Void' }).click();
    const form = page.getByRole('dialog', { name: `Void sale ${target.receipt}` });
    const reason = form.getByRole('textbox', { name: 'Reason' });
    await reason.fill('   ');
    await form.getByRole('button', { name: 'Void sale' }).click();
    await form.getByRole('alert').filter({ hasText: 'Give a reason.' }).waitFor();

    await reason.fill('Rang up the wrong item');
    await form.getByRole('button', { name: 'Void sale' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText(`Void sale ${target.receipt}.`).waitFor();
    await approval.getByRole('button', { name: 'Close' }).click();
    await approval.waitFor({ state: 'detached' });
    expect(sent).not.toContain('void_sale');
    expect(sent).not.toContain('verify_manager');

    await form.getByRole('button', { name: 'Void sale' }).click();
    await approval.waitFor();
    await typePin(page, MANAGER.pin);
    await page.locator('.notices', { hasText: `Sale ${target.receipt} voided.` }).waitFor();
    await form.waitFor({ state: 'detached' });
    await voidable(dialog).filter({ hasText: target.receipt }).waitFor({ state: 'detached' });
    expect(await voidable(dialog).count()).toBe(sold.length - 1);
    expect(sent.filter((name) => name === 'void_sale')).toHaveLength(1);
  });
});

describe('with returns', () => {
  test('two quick keystrokes whose answers come back the other way round leave the later search on screen', async () => {
    await syncChanges(loopback, { branch: BRANCH }, [
      { entity: 'tenant_settings', key: 'tenant', data: { capabilities: [...CAPABILITIES, 'returns'] } },
    ]);
    const { page, dialog } = await openReturns('Returns and voids');
    const wanted = sold[1].receipt;
    const [prefix, slow] = [wanted.slice(0, -2), wanted.slice(0, -1)];
    const listedFor = async (query: string) =>
      (await loopback.driver.invoke<Listed[]>('recent_sales', { query })).map((s) => s.receipt_number);
    // The earlier search finds more than the later one.
    expect((await listedFor(slow)).length).toBeGreaterThan(1);
    expect(await listedFor(wanted)).toEqual([wanted]);

    await page.route(`**${INVOKE_PATH}`, async (route) => {
      const { key, args } = route.request().postDataJSON() as { key: string; args: string };
      if (key.endsWith('|recent_sales') && (JSON.parse(args) as { query: unknown }).query === slow)
        await new Promise((wait) => setTimeout(wait, 1500));
      await route.fallback();
    });
    const field = dialog.getByRole('textbox', { name: 'Receipt number, customer name or phone' });
    const rows = dialog.getByRole('list', { name: 'Sales today' }).getByRole('listitem');
    await field.fill(prefix);
    await expect.poll(() => rows.count()).toBeGreaterThan(1);
    await field.press(wanted.at(-2)!);
    await field.press(wanted.at(-1)!);
    await expect.poll(() => rows.locator('strong').allTextContents()).toEqual([wanted]);
    // Past the slow answer's arrival.
    await page.waitForTimeout(2000);
    expect(await rows.locator('strong').allTextContents()).toEqual([wanted]);
  });
});
