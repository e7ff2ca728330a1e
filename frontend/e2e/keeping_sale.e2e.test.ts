// A sale left on the till by one cashier, met by another, in Chromium against the real till core on a till set up
// from a generated shop of the demo back office: a locked cashier's cart parked from the sign-in screen, and a
// cashier's kept sale parked for its owner when another cashier starts selling after them.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, startLoopback, type Loopback } from './loopback';
import { tillContext } from './loopback/till_context';
import { CASHIER, cartLines, openSale, searchField, SHOP_STAFF, typePin, type Member } from './sale_shop';

const OTHER: Member = { uuid: 'shop-cashier-2', name: 'Njeri', pin: '3691' };

interface ParkedSale {
  label: string;
  staff_uuid: string;
  line_count: number;
}

let browser: Browser;
let loopback: Loopback;
let context: BrowserContext | null = null;
// The session of whoever's shift is open.
let shift: Record<string, unknown> | null = null;

async function openShift(member: Member) {
  const session = await signIn(loopback.driver, member);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  shift = session;
}

async function closeShift() {
  if (shift) await loopback.driver.invoke('close_shift', { session: shift, count: { counted_cash_cents: 0 } });
  shift = null;
}

async function parked(): Promise<ParkedSale[]> {
  return loopback.driver.invoke<ParkedSale[]>('parked_sales');
}

async function addPiece(page: Page, n: number) {
  const piece = loopback.shop!.pieces[n];
  await searchField(page).fill(piece.barcode!);
  await searchField(page).press('Enter');
  await cartLines(page).locator('.name', { hasText: piece.name }).waitFor();
}

async function pickAndType(page: Page, member: Member) {
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(member.name) }).click();
  await typePin(page, member.pin);
}

beforeAll(async () => {
  browser = await launchChromium();
  const staff = [...SHOP_STAFF, { ...OTHER, role: 'cashier', permissions: ['tenant.pos.shifts.view'] }];
  loopback = await startLoopback({ till: 'set_up', scenario: { branch: { shop: { items: 20 }, staff } } });
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
  await closeShift();
});

describe('a sale left by another cashier', () => {
  test('the sign-in screen parks a locked cashier\'s cart with "Suspend it"', async () => {
    await openShift(CASHIER);
    const opened = await openSale(browser, loopback, CASHIER);
    context = opened.context;
    const { page } = opened;
    await addPiece(page, 0);
    await page.keyboard.press('F12');
    await page.getByText(`Locked by ${CASHIER.name}`).waitFor();

    await pickAndType(page, OTHER);
    const dialog = page.getByRole('dialog', { name: 'Sale in progress' });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain(`Suspend ${CASHIER.name}'s sale?`);
    await dialog.getByRole('button', { name: 'Suspend it' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(async () => (await parked()).length).toBe(1);
    const [sale] = await parked();
    expect(sale.label).toMatch(new RegExp(`^${CASHIER.name}'s sale \\d{2}:\\d{2}$`));
    expect([sale.staff_uuid, sale.line_count]).toEqual([CASHIER.uuid, 1]);
  });

  test('another cashier signing in finds a kept sale in Suspended sales, as "Sale kept at restart"', async () => {
    await openShift(CASHIER);
    const opened = await openSale(browser, loopback, CASHIER);
    context = opened.context;
    await addPiece(opened.page, 1);
    await addPiece(opened.page, 2);
    // The open sale is written 250 ms after the last change, and at once when the page goes.
    await opened.page.waitForTimeout(600);
    await context.close();
    await closeShift();
    await openShift(OTHER);
    const before = (await parked()).length;

    context = await tillContext(browser, loopback);
    const page = await context.newPage();
    await page.goto(loopback.url);
    await pickAndType(page, OTHER);
    await page.locator('[data-screen="RetailSaleScreen"]').waitFor();
    await page.getByText("Another cashier's sale is in Suspended sales.").waitFor();
    expect(await cartLines(page).count()).toBe(0);
    const kept = (await parked()).slice(before);
    expect(kept.map((sale) => [sale.label, sale.staff_uuid, sale.line_count])).toEqual([
      ['Sale kept at restart', CASHIER.uuid, 2],
    ]);
  });
});
