// The returns screen in Chromium against the real till core, on one till set up from the demo back office's
// generated shop (bottles with deposits, items by weight) with sales paid in cash, M-Pesa and on credit:
// finding a sale, choosing what comes back, refunds, exchanges through the pay screen and bottles back. The
// revoked till comes last, as nothing brings it back.
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { startLoopback, type Loopback, type Scenario, type ShopSummary } from './loopback';
import { CASHIER, MANAGER, SHOP_STAFF, type Member } from './sale_shop';
import {
  approveAsManager,
  catalogueLine,
  money,
  openShift,
  sell,
  tillPage,
  type SoldSale,
  type TillPage,
} from './shift_till';

const CUSTOMER = {
  uuid: 'cust-wanjiku',
  name: 'Wanjiku Njeri',
  phone: '254712000001',
  credit: { enabled: true, limit_cents: 10000000, balance_cents: 0, available_cents: 10000000 },
  is_active: true,
};

const SCENARIO: Scenario = {
  branch: {
    shop: { items: 12, bottles: 1, weighed: 1, age_restricted: 0, packages: 0, mpesa_payments: 0 },
    staff: SHOP_STAFF,
    entities: {
      customer: [CUSTOMER],
      tenant_settings: [{ capabilities: ['payment_method', 'quantity_on_any_item', 'per_unit_pricing', 'returns'] }],
    },
  },
};

let browser: Browser;
let loopback: Loopback;
let shop: ShopSummary;
let till: TillPage | null = null;
// The sales the tests return from, made before them.
const sales: Record<'mixed' | 'bottle' | 'mpesa' | 'credit' | 'voided' | 'exchange' | 'refundInstead', SoldSale> =
  {} as never;

function session(member: Member) {
  return loopback.driver.invoke<Record<string, unknown>>('sign_in', { staffUuid: member.uuid, pin: member.pin });
}

async function open(member: Member): Promise<TillPage> {
  if (till) {
    await till.context.close();
    // Each page starts with an empty cart; a save the last page sent just before it closed lands first.
    await new Promise((wait) => setTimeout(wait, 500));
  }
  await loopback.driver.invoke('clear_open_sale');
  till = await tillPage(browser, loopback, member);
  await till.page.locator('[data-screen="RetailSaleScreen"]').waitFor();
  return till;
}

beforeAll(async () => {
  [browser, loopback] = await Promise.all([launchChromium(), startLoopback({ till: 'set_up', scenario: SCENARIO })]);
  shop = loopback.shop!;
  const manager = await session(MANAGER);
  // The cashier's shift: the cashier works the screens, and a manager approves the returns.
  await openShift(loopback, await session(CASHIER));
  const [flour] = shop.pieces;
  const named = { customer_uuid: CUSTOMER.uuid };
  sales.mixed = await sell(loopback, manager, [catalogueLine(flour.uuid, '2'), catalogueLine(shop.weighed[0].uuid, '0.750')]);
  sales.bottle = await sell(loopback, manager, [catalogueLine(shop.bottles[0].uuid)]);
  sales.mpesa = await sell(loopback, manager, [catalogueLine(flour.uuid)], 'mpesa');
  sales.credit = await sell(loopback, manager, [catalogueLine(flour.uuid)], 'credit', named);
  sales.voided = await sell(loopback, manager, [catalogueLine(flour.uuid)]);
  await loopback.driver.invoke('void_sale', { session: manager, saleUuid: sales.voided.sale_uuid, reason: 'Rang up twice' });
  // Worth KES 3,000 to exchange against new items.
  sales.exchange = await sell(loopback, manager, [catalogueLine(flour.uuid, String(300000 / flour.price_cents!))], 'cash', named);
  sales.refundInstead = await sell(loopback, manager, [catalogueLine(flour.uuid, '3')]);
});

afterAll(async () => {
  await till?.context.close();
  await loopback?.stop();
  await browser?.close();
});

afterEach(async (test) => {
  if (test.task.result?.state === 'fail') console.log(loopback.driver.log().split('\n').slice(-20).join('\n'));
});

async function openReturns(page: Page) {
  await page.getByRole('button', { name: 'Returns', exact: true }).click();
  const screen = page.getByRole('dialog', { name: 'Returns and voids' });
  await screen.waitFor();
  return screen;
}

/** Finds the sale by what is typed, as the cashier does: typed, then "Find". */
async function find(screen: ReturnType<Page['getByRole']>, typed: string) {
  await screen.getByLabel('Receipt number, customer name or phone').fill(typed);
  await screen.getByRole('button', { name: 'Find', exact: true }).click();
}

function detail(screen: ReturnType<Page['getByRole']>) {
  return screen.locator('.return-detail');
}

function lineOf(screen: ReturnType<Page['getByRole']>, name: string) {
  return detail(screen).locator('.lines li').filter({ has: screen.page().getByText(name, { exact: true }) });
}

async function findAndPick(screen: ReturnType<Page['getByRole']>, sale: SoldSale, item: string, presses = 1) {
  await find(screen, sale.receipt_number);
  await detail(screen).getByRole('heading', { name: sale.receipt_number }).waitFor();
  for (let n = 0; n < presses; n++) await detail(screen).getByRole('button', { name: `One more ${item}` }).click();
  await detail(screen).getByRole('group', { name: 'Reason' }).getByRole('button', { name: 'Wrong item' }).click();
}

function refundButtons(screen: ReturnType<Page['getByRole']>) {
  return detail(screen).getByRole('group', { name: 'Refund by' }).getByRole('button');
}

describe('finding the sale', () => {
  test('a listed receipt number typed in lower case with spaces finds that sale', async () => {
    const { page } = await open(CASHIER);
    const screen = await openReturns(page);
    await find(screen, `  ${sales.mixed.receipt_number.toLowerCase()} `);
    await detail(screen).getByRole('heading', { name: sales.mixed.receipt_number }).waitFor();
  });

  test('a name that lists two sales asks to pick one', async () => {
    const { page } = await open(CASHIER);
    const screen = await openReturns(page);
    await screen.getByLabel('Receipt number, customer name or phone').fill('Wanjiku');
    await expect.poll(() => screen.locator('ul.sales li').count()).toBe(2);
    await screen.getByRole('button', { name: 'Find', exact: true }).click();
    await detail(screen).getByText('Pick a sale from the list.', { exact: true }).waitFor();
  });

  test('an unknown number says where to return it, online and offline; a voided sale says so', async () => {
    let { page } = await open(CASHIER);
    let screen = await openReturns(page);
    await find(screen, 'DEMO-999999');
    await detail(screen)
      .getByText('No sale DEMO-999999 on this till. Return sales from other tills in the back office.', { exact: true })
      .waitFor();
    await find(screen, sales.voided.receipt_number);
    await detail(screen).getByText('That sale was voided.', { exact: true }).waitFor();

    await loopback.scenario({ ...SCENARIO, answers: [{ path: '/api/v1/pos/changes', status: 503 }] });
    await loopback.driver.invoke('sync_now').catch(() => undefined);
    expect(await loopback.driver.invoke('state')).toMatchObject({ online: false });
    ({ page } = await open(CASHIER));
    screen = await openReturns(page);
    await find(screen, 'DEMO-999999');
    await detail(screen)
      .getByText('No sale DEMO-999999 on this till. Connect to the internet to find it.', { exact: true })
      .waitFor();
    await loopback.scenario(SCENARIO);
    await loopback.driver.invoke('sync_now');
    expect(await loopback.driver.invoke('state')).toMatchObject({ online: true });
  });
});

describe('choosing what comes back', () => {
  test('a line stops at what was sold; "All" takes it all; a weighed line goes to its weight in one press', async () => {
    const { page, sent } = await open(CASHIER);
    const screen = await openReturns(page);
    await find(screen, sales.mixed.receipt_number);
    const flour = shop.pieces[0].name;
    const meat = shop.weighed[0].name;
    const chosen = (name: string) => lineOf(screen, name).locator('.chosen');
    for (let n = 0; n < 3; n++) await detail(screen).getByRole('button', { name: `One more ${flour}` }).click();
    await expect.poll(() => chosen(flour).textContent()).toBe('2');
    await detail(screen).getByRole('button', { name: `One fewer ${flour}` }).click();
    await detail(screen).getByRole('button', { name: `One fewer ${flour}` }).click();
    await expect.poll(() => chosen(flour).textContent()).toBe('0');
    await lineOf(screen, flour).getByRole('button', { name: 'All' }).click();
    await expect.poll(() => chosen(flour).textContent()).toBe('2');
    await detail(screen).getByRole('button', { name: `One more ${meat}` }).click();
    await expect.poll(() => chosen(meat).textContent()).toBe('0.75');
    await expect
      .poll(() => (sent('preview_return').at(-1)?.args.input as { lines: { quantity: string }[] }).lines.map((l) => l.quantity))
      .toEqual(['2.000', '0.750']);
  });

  test('a bottled drink brings its deposit back; a cash refund shows the return and its own number', async () => {
    const { page, sent } = await open(CASHIER);
    const screen = await openReturns(page);
    const cola = shop.bottles[0];
    await findAndPick(screen, sales.bottle, cola.name);
    await expect.poll(() => detail(screen).getByLabel(`${shop.deposit_item.name} coming back`).textContent()).toBe('1');
    const refund = cola.price_cents! + shop.deposit_item.price_cents!;
    await detail(screen).getByRole('button', { name: `Refund ${money(refund)}` }).click();
    await approveAsManager(page, `Return items from ${sales.bottle.receipt_number}.`, MANAGER.pin);
    await detail(screen).getByRole('heading', { name: 'Return saved' }).waitFor();
    expect(await detail(screen).locator('.huge').textContent()).toBe(`Refund ${money(refund)}`);
    const own = (await detail(screen).getByText(/^Return DEMO-/).textContent())!.slice('Return '.length);
    expect(own).not.toBe(sales.bottle.receipt_number);
    expect(own).toMatch(/^DEMO-/);
    expect(sent('record_return')).toHaveLength(1);
  });

  test('an M-Pesa refund needs its code; only a sale on credit offers to take it off what they owe', async () => {
    const { page, sent } = await open(CASHIER);
    const screen = await openReturns(page);
    const flour = shop.pieces[0].name;
    await findAndPick(screen, sales.mpesa, flour);
    expect(await refundButtons(screen).allTextContents()).toEqual(['Cash', 'M-Pesa']);
    await refundButtons(screen).filter({ hasText: 'M-Pesa' }).click();
    await detail(screen).getByLabel('Code of the M-Pesa refund you sent').fill('ABC123');
    await detail(screen).getByRole('button', { name: /^Refund KES/ }).click();
    await detail(screen).getByText('Type the M-Pesa refund code.', { exact: true }).waitFor();
    expect(sent('record_return')).toEqual([]);

    await findAndPick(screen, sales.credit, flour);
    expect(await refundButtons(screen).allTextContents()).toEqual(['Cash', 'M-Pesa', 'Take off what they owe']);
  });

  test('"Exchange" with items in the cart stops before any manager is asked', async () => {
    const { page, sent } = await open(CASHIER);
    await page.getByRole('searchbox', { name: 'Search items by name, code, barcode or category' }).fill(shop.pieces[1].name);
    await page.getByRole('button', { name: new RegExp(`^Add ${shop.pieces[1].name}`) }).first().click();
    await page.locator('.bill-line').first().waitFor();
    const screen = await openReturns(page);
    await findAndPick(screen, sales.mixed, shop.pieces[0].name);
    await detail(screen).getByRole('button', { name: 'Exchange', exact: true }).click();
    await detail(screen).getByText('Suspend or finish the sale on screen first.', { exact: true }).waitFor();
    expect(await page.getByRole('dialog', { name: 'Manager approval' }).count()).toBe(0);
    expect(sent('verify_manager')).toEqual([]);
    expect(sent('start_exchange')).toEqual([]);
  });
});

describe('exchanges through the pay screen', () => {
  test('"Exchange" starts a cart for the customer; a smaller new cart gives the rest back in cash', async () => {
    const { page } = await open(CASHIER);
    const screen = await openReturns(page);
    const flour = shop.pieces[0];
    await find(screen, sales.exchange.receipt_number);
    await lineOf(screen, flour.name).getByRole('button', { name: 'All' }).click();
    await detail(screen).getByRole('group', { name: 'Reason' }).getByRole('button', { name: 'Changed mind' }).click();
    await detail(screen).getByRole('button', { name: `Refund ${money(300000)}` }).waitFor();
    await detail(screen).getByRole('button', { name: 'Exchange', exact: true }).click();
    await approveAsManager(page, `Return items from ${sales.exchange.receipt_number}.`, MANAGER.pin);
    await screen.waitFor({ state: 'detached' });
    await page.locator('.notices').getByText('Add the new items.', { exact: true }).waitFor();
    await page.locator('.cart').getByText(CUSTOMER.name).first().waitFor();
    expect(await page.locator('.bill-line').count()).toBe(0);

    const search = page.getByRole('searchbox', { name: 'Search items by name, code, barcode or category' });
    await search.fill(`${200000 / flour.price_cents!}*`);
    await search.press('Enter').catch(() => undefined);
    await search.fill(flour.name);
    await page.getByRole('button', { name: new RegExp(`^Add ${flour.name}`) }).first().click();
    await page.locator('.bill-line .amount', { hasText: money(200000) }).waitFor();
    await page.getByRole('button', { name: /^Pay/ }).first().click();
    await page.getByRole('button', { name: 'Complete sale' }).click();
    await page.locator('.notices').getByText(`Give the customer back ${money(100000)} by cash.`, { exact: true }).waitFor();
    await page.getByRole('dialog', { name: 'Sale complete' }).waitFor();
  });

  test('"Refund instead" from the exchange bar saves the return and says what to refund', async () => {
    const { page } = await open(CASHIER);
    const screen = await openReturns(page);
    const flour = shop.pieces[0];
    await find(screen, sales.refundInstead.receipt_number);
    await lineOf(screen, flour.name).getByRole('button', { name: 'All' }).click();
    await detail(screen).getByRole('group', { name: 'Reason' }).getByRole('button', { name: 'Changed mind' }).click();
    await detail(screen).getByRole('button', { name: 'Exchange', exact: true }).click();
    await approveAsManager(page, `Return items from ${sales.refundInstead.receipt_number}.`, MANAGER.pin);
    await page.locator('.notices').getByText('Add the new items.', { exact: true }).waitFor();
    await page.getByRole('button', { name: 'Refund instead' }).click();
    await page.getByRole('dialog', { name: 'Refund instead' }).getByRole('button', { name: 'Refund', exact: true }).click();
    const saved = page.locator('.notices').getByText(
      new RegExp(`^Return DEMO-\\S+ saved\\. Refund ${money(3 * flour.price_cents!)}\\.$`),
    );
    await saved.waitFor();
  });
});

describe('bottles back', () => {
  test('three bottles pay back three deposits; an emptied count and an M-Pesa refund without its code stop', async () => {
    const { page } = await open(CASHIER);
    const screen = await openReturns(page);
    await screen.getByRole('tab', { name: 'Bottles back' }).click();
    const tab = screen.locator('.bottles');
    const count = tab.getByLabel('How many');
    await count.fill('3');
    const three = money(3 * shop.deposit_item.price_cents!);
    await tab.getByRole('button', { name: `Refund ${three}` }).click();
    await approveAsManager(page, `Pay back 3 × ${shop.deposit_item.name}.`, MANAGER.pin);
    await tab.locator('.huge', { hasText: `Refund ${three}` }).waitFor();
    await tab.getByRole('button', { name: 'More bottles' }).click();

    await count.fill('');
    await tab.getByRole('button', { name: /^Refund KES/ }).click();
    await tab.getByText('Enter a whole number from 1 to 1,000.', { exact: true }).waitFor();
    await count.fill('2');
    await tab.getByRole('group', { name: 'Refund by' }).getByRole('button', { name: 'M-Pesa' }).click();
    await tab.getByLabel('Code of the M-Pesa refund you sent').fill('NOTACODE');
    await tab.getByRole('button', { name: /^Refund KES/ }).click();
    await tab.getByText('Type the M-Pesa refund code.', { exact: true }).waitFor();
  });
});

describe('a revoked till', () => {
  test('offers only cash refunds', async () => {
    const revoked = { status: 403, body: { error_code: 'device_revoked' } };
    await loopback.scenario({
      ...SCENARIO,
      answers: [
        { path: '/api/v1/pos/changes', ...revoked },
        { method: 'POST', path: '/api/v1/pos/mutations', ...revoked },
        { method: 'POST', path: '/api/v1/pos/device/heartbeat', ...revoked },
      ],
    });
    await loopback.driver.invoke('sync_now').catch(() => undefined);
    expect(await loopback.driver.invoke('state')).toMatchObject({ revoked: true });
    const { page } = await open(CASHIER);
    const screen = await openReturns(page);
    await findAndPick(screen, sales.mixed, shop.pieces[0].name);
    expect(await refundButtons(screen).allTextContents()).toEqual(['Cash']);
  });
});
