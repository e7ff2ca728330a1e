// What a waiter did on a bill's pay screen, in Chromium against the real till core on the restaurant of
// restaurant_shop.ts: a cash payment added, and an equal split with the first guest's share paid, come back
// after the page is loaded again and after its renderer is killed; another person signing in, or the waiter
// finding the bill voided meanwhile, is told of the cash taken. Each moment has a takeaway bill of KES 1,000 of
// its own, opened through the driver.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { endPage, ENDS } from './page_end';
import { signIn, type Loopback } from './loopback';
import { tillContext } from './loopback/till_context';
import { billPage, MANAGER, restaurantTill, WAITER } from './restaurant_shop';
import { typePin, type Member } from './sale_shop';

interface OpenedBill {
  summary: { sale_uuid: string; place: string };
}

interface KeptPayment {
  sale_uuid: string;
  payment: { parts: number | null; drafts: unknown[]; paying: boolean };
}

let browser: Browser;
let loopback: Loopback;
let waiterSession: unknown;
let context: BrowserContext | null = null;

beforeAll(async () => {
  loopback = await restaurantTill('127.0.0.1:9');
  waiterSession = await signIn(loopback.driver, WAITER);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

afterEach(async () => {
  await context?.close();
  context = null;
  const kept = await loopback.driver.invoke<KeptPayment | null>('bill_payment');
  if (kept) await loopback.driver.invoke('clear_bill_payment', { saleUuid: kept.sale_uuid });
});

async function takeaway(name: string): Promise<OpenedBill> {
  const bill = await loopback.driver.invoke<OpenedBill>('open_tab', {
    session: waiterSession,
    input: { order_type: 'takeaway', tab_name: name },
  });
  const chips = { item_uuid: 'item-chips' };
  const juice = { item_uuid: 'item-juice', variant_uuid: 'var-juice-large' };
  await loopback.driver.invoke('add_to_tab', {
    session: waiterSession,
    saleUuid: bill.summary.sale_uuid,
    dishes: [chips, chips, juice, juice],
    ageConfirmed: false,
  });
  return bill;
}

function payScreen(page: Page) {
  return page.getByRole('dialog', { name: 'Pay' });
}

async function pickAndType(page: Page, member: Member): Promise<void> {
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(member.name) }).click();
  await typePin(page, member.pin);
}

async function signedInPage(member: Member): Promise<Page> {
  context = await tillContext(browser, loopback);
  const page = await context.newPage();
  await page.goto(loopback.url);
  await pickAndType(page, member);
  await page.getByRole('region', { name: 'Floor plan' }).waitFor();
  return page;
}

async function openBill(page: Page, name: string) {
  await page.getByRole('region', { name: 'Takeaway and delivery' }).locator('.bill-line', { hasText: name }).click();
  await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: `Takeaway: ${name}` }).waitFor();
  await page.getByRole('button', { name: 'Bill', exact: true }).click();
  await billPage(page).waitFor();
}

async function addCash(page: Page, shillings: string): Promise<void> {
  const field = payScreen(page).getByRole('textbox', { name: 'Cash handed over in KES' });
  await field.fill(shillings);
  await payScreen(page).getByRole('button', { name: 'Add cash' }).click();
  await payScreen(page).getByRole('list', { name: 'Payments added' }).getByText(`KES ${shillings}`).first().waitFor();
}

/** Waits until the core keeps `drafts` payments for the bill. */
async function keptDrafts(bill: OpenedBill, drafts: number): Promise<void> {
  await expect
    .poll(async () => {
      const kept = await loopback.driver.invoke<KeptPayment | null>('bill_payment');
      return kept?.sale_uuid === bill.summary.sale_uuid ? kept.payment.drafts.length : -1;
    })
    .toBe(drafts);
}

// The waiter's page with KES 500 cash added on the pay screen of the bill named `name`, kept by the core.
async function cashAddedOnItsPayScreen(bill: OpenedBill, name: string) {
  const page = await signedInPage(WAITER);
  await openBill(page, name);
  await billPage(page).getByRole('button', { name: 'Pay KES 1,000' }).click();
  await addCash(page, '500');
  await keptDrafts(bill, 1);
  return page;
}

describe('a bill pay screen after its page ended', () => {
  test.each(ENDS)('a cash payment added comes back, after a %s', async (how) => {
    const bill = await takeaway(`Cash ${how}`);
    let page = await cashAddedOnItsPayScreen(bill, `Cash ${how}`);

    page = await endPage(page, how, loopback.url);
    await pickAndType(page, WAITER);
    const pay = payScreen(page);
    await pay.waitFor();
    await pay.getByText(`Takeaway: Cash ${how}`).waitFor();
    const added = pay.getByRole('list', { name: 'Payments added' }).getByRole('listitem');
    await expect.poll(() => added.allInnerTexts()).toEqual([expect.stringMatching(/^Cash[^]*KES 500$/)]);
    await expect.poll(() => pay.locator('.settle-figure').innerText()).toMatch(/Left to pay[^]*KES 500/);

    // Paid in full, the bill closes with one receipt and nothing stays kept.
    await pay.getByRole('textbox', { name: 'Cash handed over in KES' }).fill('500');
    await pay.getByRole('button', { name: 'Add cash' }).click();
    await pay.locator('.btn-pay:enabled').click();
    await page.getByRole('dialog', { name: / complete$/ }).waitFor();
    await expect.poll(() => loopback.driver.invoke('bill_payment')).toBeNull();
  });

  test.each(ENDS)("an equal split with guest 1's share paid comes back, after a %s", async (how) => {
    const bill = await takeaway(`Split ${how}`);
    let page = await signedInPage(WAITER);
    await openBill(page, `Split ${how}`);
    await billPage(page).getByRole('button', { name: 'Split' }).click();
    const split = page.locator('.split-page');
    await split.getByRole('tab', { name: 'Equally' }).click();
    await split.getByRole('button', { name: 'Pay in 2 parts' }).click();
    await payScreen(page).getByText('Guest 2 of 2').waitFor();
    await addCash(page, '500');
    await keptDrafts(bill, 1);

    page = await endPage(page, how, loopback.url);
    await pickAndType(page, WAITER);
    const shares = payScreen(page).getByRole('list', { name: "Each guest's share" });
    await shares.waitFor();
    await expect.poll(() => shares.locator('li.done').allInnerTexts()).toEqual([expect.stringMatching(/^Guest 1 of 2/)]);
    // Back on the bill, the split still shows.
    await page.keyboard.press('Escape');
    const onBill = billPage(page).getByRole('list', { name: "Each guest's share" });
    await expect.poll(() => onBill.locator('li').count()).toBe(2);
  });

  test.each(ENDS)('another person signing in is told of the cash taken, after a %s', async (how) => {
    const bill = await takeaway(`Told ${how}`);
    let page = await cashAddedOnItsPayScreen(bill, `Told ${how}`);

    page = await endPage(page, how, loopback.url);
    await pickAndType(page, MANAGER);
    await page.getByText('A cash payment of KES 500 added on the pay screen was lost: count the drawer.').waitFor();
    await expect.poll(() => loopback.driver.invoke('bill_payment')).toBeNull();
    expect(await payScreen(page).count()).toBe(0);
  });

  test.each(ENDS)('a bill voided meanwhile is told with the cash taken, after a %s', async (how) => {
    const bill = await takeaway(`Voided ${how}`);
    let page = await cashAddedOnItsPayScreen(bill, `Voided ${how}`);

    page = await endPage(page, how, loopback.url);
    const saleUuid = bill.summary.sale_uuid;
    await loopback.driver.invoke('release_tab_hold', { session: waiterSession, saleUuid });
    const manager = await signIn(loopback.driver, MANAGER);
    await loopback.driver.invoke('void_tab', { session: manager, saleUuid, reason: 'Guests left' });
    await pickAndType(page, WAITER);
    await page.getByText('That bill is closed.').waitFor();
    await page.getByText('A cash payment of KES 500 added on the pay screen was lost: count the drawer.').waitFor();
    await expect.poll(() => loopback.driver.invoke('bill_payment')).toBeNull();
    expect(await payScreen(page).count()).toBe(0);
  });
});
