// The pay screen in Chromium against the real till core, on a till set up from a generated shop of the demo back
// office whose M-Pesa payments are listed, one of them taken by another till: cash and card payments on a sale of
// KES 1,000, the M-Pesa list with its reservations and refusals, a typed M-Pesa code, the pay keys, and the list
// while the till is offline. One page serves the tests of one sale; each starts with no payments added.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, startLoopback, type Loopback, type MpesaPayment } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { CASHIER, cartLines, openSale, searchField, SHOP_STAFF } from './sale_shop';

interface SentTender {
  method: string;
  amount_cents: number;
  tendered_cents?: number;
  reference?: string | null;
  status: string;
}

let browser: Browser;
let loopback: Loopback;
let payments: MpesaPayment[];
let context: BrowserContext;
let page: Page;
// The tenders of every "tender_progress" call the page made, in order.
let progressCalls: SentTender[][] = [];

/** Opens a sale screen whose cart holds 20 × an item of KES 50, and its pay screen. */
async function openPaidSale(): Promise<{ context: BrowserContext; page: Page }> {
  const opened = await openSale(browser, loopback, CASHIER);
  const { page } = opened;
  page.on('request', (request) => {
    if (!request.url().endsWith(INVOKE_PATH)) return;
    const { key, args } = JSON.parse(request.postData() ?? '{}') as { key?: string; args?: string };
    if (!key?.endsWith('|tender_progress')) return;
    progressCalls.push((JSON.parse(args ?? '{}') as { tenders: SentTender[] }).tenders);
  });
  const piece = loopback.shop!.pieces[0];
  expect(piece.price_cents).toBe(5000);
  await searchField(page).fill('20*');
  await page.getByText('×20 next item').waitFor();
  await searchField(page).fill(piece.barcode!);
  await searchField(page).press('Enter');
  await cartLines(page).locator('.amount', { hasText: 'KES 1,000' }).waitFor();
  await page.getByRole('button', { name: 'Pay KES 1,000' }).and(page.locator(':enabled')).click();
  await payScreen(page).waitFor();
  return opened;
}

function payScreen(on: Page = page) {
  return on.getByRole('dialog', { name: 'Pay' });
}

function addedPayments() {
  return payScreen().getByRole('list', { name: 'Payments added' }).getByRole('listitem');
}

function settle() {
  return payScreen().locator('.settle-figure');
}

function chosenTab(on: Page = page) {
  return payScreen(on).getByRole('tablist', { name: 'How the customer pays' }).getByRole('tab', { selected: true });
}

function mpesaList() {
  return payScreen().getByRole('list', { name: 'M-Pesa payments' });
}

/** The tenders the screen last asked the core about, once it has asked about `count` of them. */
async function lastTenders(count: number): Promise<SentTender[]> {
  await expect.poll(() => progressCalls.at(-1)?.length).toBe(count);
  return progressCalls.at(-1)!;
}

async function addCash(shillings: string) {
  const field = payScreen().getByRole('textbox', { name: 'Cash handed over in KES' });
  await field.fill(shillings);
  await payScreen().getByRole('button', { name: 'Add cash' }).click();
  await expect.poll(() => field.inputValue()).toBe('');
}

async function addCard(shillings: string, code: string) {
  await payScreen().getByRole('tab', { name: /^Card/ }).click();
  await payScreen().getByRole('textbox', { name: 'Amount (KES)' }).fill(shillings);
  await payScreen().getByRole('textbox', { name: 'Approval code from the PDQ slip' }).fill(code);
  await payScreen().getByRole('button', { name: 'Add card payment' }).click();
}

async function reserveRequests(payment: MpesaPayment, method: 'POST' | 'DELETE'): Promise<number> {
  const sent = await loopback.requests(`/api/v1/pos/mpesa/payments/${payment.uuid}/reserve`);
  return sent.filter((request) => request.method === method).length;
}

beforeAll(async () => {
  browser = await launchChromium();
  // The generated shop's payments are of KES 500, 1,000 and 1,500; another till holds the one of KES 1,000.
  loopback = await startLoopback({
    till: 'set_up',
    scenario: {
      branch: { shop: { items: 20, out_of_stock: 0 }, staff: SHOP_STAFF },
      mpesa: { taken: ['gen-mpesa-2'] },
    },
  });
  payments = loopback.shop!.mpesa_payments;
  const session = await signIn(loopback.driver, CASHIER);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  ({ context, page } = await openPaidSale());
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

beforeEach(async () => {
  const removers = payScreen().getByRole('button', { name: /^Remove / });
  while ((await removers.count()) > 0) await removers.first().click();
  await payScreen().getByRole('tab', { name: /^Cash/ }).click();
  await settle().getByText('Left to pay').waitFor();
  await payScreen().getByRole('alert').waitFor({ state: 'detached' });
});

describe('cash and card', () => {
  test('cash of 500 then 1,000 on KES 1,000 makes one cash draft and KES 500 change', async () => {
    await addCash('500');
    await settle().getByText('KES 500').waitFor();
    await addCash('1000');
    await settle().getByText('Change', { exact: true }).waitFor();
    expect(await settle().locator('.num').textContent()).toBe('KES 500');
    expect(await addedPayments().count()).toBe(1);
    const row = (await addedPayments().first().innerText()).replace(/\s+/g, ' ').trim();
    expect(row).toBe('Cash · handed over KES 1,500 KES 1,000');
    expect(await lastTenders(1)).toMatchObject([{ method: 'cash', amount_cents: 100000, tendered_cents: 150000 }]);
    expect(await payScreen().getByRole('button', { name: 'Complete sale' }).isEnabled()).toBe(true);
  });

  test('cash of 2,000 then a card of 400 leaves the cash paying 600 of the 2,000', async () => {
    await addCash('2000');
    await settle().getByText('Change', { exact: true }).waitFor();
    await addCard('400', 'A1B2');
    await expect.poll(() => addedPayments().count()).toBe(2);
    expect(await lastTenders(2)).toMatchObject([
      { method: 'card', amount_cents: 40000, reference: 'A1B2', status: 'confirmed' },
      { method: 'cash', amount_cents: 60000, tendered_cents: 200000 },
    ]);
    await settle().getByText('KES 1,400').waitFor();
  });

  test('a card of 1,001 is refused: only cash gives change', async () => {
    await addCard('1001', 'A1B2');
    await payScreen()
      .getByRole('alert')
      .filter({ hasText: 'That is more than is left to pay. Only cash gives change.' })
      .waitFor();
    expect(await addedPayments().count()).toBe(0);
  });

  test('"a" does nothing; "C", "m" and "K" choose their tabs', async () => {
    await payScreen().locator('.figure').click();
    for (const [key, tab] of [
      ['a', 'Cash'],
      ['m', 'M-Pesa'],
      ['K', 'Card'],
      ['C', 'Cash'],
    ]) {
      await page.keyboard.press(key);
      await expect.poll(async () => (await chosenTab().textContent())?.trim()).toMatch(new RegExp(`^${tab}`));
    }
    expect(await addedPayments().count()).toBe(0);
  });
});

describe('M-Pesa', () => {
  test('the shop\'s payments are listed; a pick reserves it and a removal releases it once', async () => {
    const [small] = payments;
    await page.keyboard.press('m');
    await payScreen().getByText('Payments in the last 15 minutes').waitFor();
    for (const payment of payments) await mpesaList().getByRole('button').filter({ hasText: payment.trans_id }).waitFor();
    expect(await mpesaList().getByRole('button').count()).toBe(payments.length);

    await mpesaList().getByRole('button').filter({ hasText: small.trans_id }).click();
    await addedPayments().filter({ hasText: `M-Pesa ${small.trans_id}` }).waitFor();
    expect(await reserveRequests(small, 'POST')).toBe(1);
    expect(await lastTenders(1)).toMatchObject([{ method: 'mpesa', amount_cents: 50000, status: 'confirmed' }]);
    // Something is left, so the screen goes back to cash.
    await expect.poll(async () => (await chosenTab().textContent())?.trim()).toMatch(/^Cash/);

    await payScreen().getByRole('button', { name: `Remove M-Pesa ${small.trans_id}` }).click();
    await expect.poll(() => reserveRequests(small, 'DELETE')).toBe(1);
    await page.waitForTimeout(300);
    expect(await reserveRequests(small, 'DELETE')).toBe(1);
  });

  test.each([
    { name: 'one larger than what is left', at: 2, reserved: 0, text: 'This payment is KES 1,500. Only KES 1,000 is left to pay.' },
    { name: 'one another till holds', at: 1, reserved: 1, text: 'Another till is using that M-Pesa payment. Pick another one.' },
  ])('$name is refused', async ({ at, text, reserved }) => {
    const payment = payments[at];
    const before = await reserveRequests(payment, 'POST');
    await page.keyboard.press('m');
    await mpesaList().getByRole('button').filter({ hasText: payment.trans_id }).click();
    await payScreen().getByRole('alert').filter({ hasText: text }).waitFor();
    expect(await addedPayments().count()).toBe(0);
    expect((await reserveRequests(payment, 'POST')) - before).toBe(reserved);
  });

  test('a typed code in lower case with blanks is added in capitals, to be confirmed', async () => {
    await page.keyboard.press('m');
    await payScreen().getByRole('button', { name: 'Type the M-Pesa code' }).click();
    await payScreen().getByRole('textbox', { name: 'M-Pesa code' }).pressSequentially(' tkl4xq2m9p ');
    expect(await payScreen().getByRole('textbox', { name: 'Amount (KES)' }).inputValue()).toBe('1000');
    await payScreen().getByRole('textbox', { name: 'Amount (KES)' }).fill('300');
    await payScreen().getByRole('button', { name: 'Add M-Pesa payment' }).click();
    await addedPayments().filter({ hasText: 'M-Pesa TKL4XQ2M9P (to confirm)' }).waitFor();
    expect(await lastTenders(1)).toEqual([
      { method: 'mpesa', amount_cents: 30000, reference: 'TKL4XQ2M9P', status: 'pending' },
    ]);
  });
});

describe('offline', () => {
  test('the M-Pesa tab shows "Offline" instead of the list', async () => {
    await context.close();
    // The back office fails the next sync pass, which leaves the till offline.
    await loopback.scenario({
      answers: [
        { method: 'POST', path: '/api/v1/pos/mutations', status: 503 },
        { path: '/api/v1/pos/changes', status: 503 },
      ],
    });
    await expect(loopback.driver.invoke('sync_now')).rejects.toMatchObject({ code: 'server_error' });
    ({ context, page } = await openPaidSale());
    await page.keyboard.press('m');
    await payScreen().getByText('M-Pesa paid to the shop').waitFor();
    await payScreen().getByText('Offline', { exact: true }).waitFor();
    expect(await mpesaList().count()).toBe(0);
    await payScreen().getByRole('button', { name: 'Type the M-Pesa code' }).waitFor();
  });
});
