// What a cashier did on the shop's screens, in Chromium against the real till core on a till set up from a
// generated shop of the demo back office: the lock's holder, a pay screen with its cash, and a line scanned just
// before the lock come back after the page is loaded again and after its renderer is killed. The page tells the
// window it may start again only once the line is kept.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import type { Loopback } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { CASHIER, cartLines, openSale, searchField, shopWithShift, typePin } from './sale_shop';

type End = 'reload' | 'crash';

interface KeptSale {
  staff_uuid: string;
  sale: { cart: { lines: unknown[] }; pay_drafts?: unknown[]; paying?: boolean };
}

let browser: Browser;
let loopback: Loopback;
let context: BrowserContext | null = null;

beforeAll(async () => {
  loopback = await shopWithShift(CASHIER, {}, 20);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

afterEach(async () => {
  await context?.close();
  context = null;
  await loopback.driver.invoke('clear_open_sale');
  await loopback.driver.invoke('unlock_till');
});

function payScreen(page: Page) {
  return page.getByRole('dialog', { name: 'Pay' });
}

function kept(): Promise<KeptSale | null> {
  return loopback.driver.invoke<KeptSale | null>('open_sale');
}

async function signInAgain(page: Page): Promise<void> {
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(CASHIER.name) }).click();
  await typePin(page, CASHIER.pin);
}

/** The window's own calls, answered here in their order among the till commands answered. */
async function windowCalls(page: Page, order: string[]): Promise<void> {
  page.on('requestfinished', (request) => {
    if (!request.url().endsWith(INVOKE_PATH)) return;
    const key = (JSON.parse(request.postData() ?? '{}') as { key?: string }).key ?? '';
    if (key.endsWith('|save_open_sale')) order.push('sale kept');
  });
  await page.route(`**${INVOKE_PATH}`, async (route) => {
    const { key } = JSON.parse(route.request().postData() ?? '{}') as { key: string };
    if (!key.startsWith('plugin:window|')) return route.fallback();
    order.push(key.slice('plugin:window|'.length));
    await route.fulfill({ contentType: 'application/json', body: '{"ok":null}' });
  });
}

async function endPage(page: Page, how: End): Promise<Page> {
  if (how === 'reload') {
    await page.reload();
    return page;
  }
  const crashed = page.waitForEvent('crash');
  const cdp = await page.context().newCDPSession(page);
  void cdp.send('Page.crash').catch(() => undefined);
  await crashed;
  const fresh = await page.context().newPage();
  await page.close().catch(() => undefined);
  await fresh.goto(loopback.url);
  return fresh;
}

const ends: End[] = ['reload', 'crash'];

describe('the shop screens after their page ended', () => {
  test.each(ends)('the lock shows who locked the till, after a %s', async (how) => {
    const opened = await openSale(browser, loopback, CASHIER);
    context = opened.context;
    await opened.page.keyboard.press('F12');
    await opened.page.getByText(`Locked by ${CASHIER.name}`).waitFor();
    await expect.poll(() => loopback.driver.invoke('till_lock')).toMatchObject({ staff_name: CASHIER.name });

    const page = await endPage(opened.page, how);
    await page.getByText(`Locked by ${CASHIER.name}`).waitFor();
    await signInAgain(page);
    await page.getByRole('region', { name: 'Items' }).waitFor();
    expect(await loopback.driver.invoke('till_lock')).toBeNull();
  });

  test.each(ends)('a pay screen with its cash comes back priced and completes, after a %s', async (how) => {
    const opened = await openSale(browser, loopback, CASHIER);
    context = opened.context;
    const piece = loopback.shop!.pieces[0];
    await searchField(opened.page).fill(piece.barcode!);
    await searchField(opened.page).press('Enter');
    await cartLines(opened.page).locator('.name', { hasText: piece.name }).waitFor();
    await opened.page.getByRole('button', { name: /^Pay KES/ }).and(opened.page.locator(':enabled')).click();
    const field = payScreen(opened.page).getByRole('textbox', { name: 'Cash handed over in KES' });
    await field.fill('1000');
    await payScreen(opened.page).getByRole('button', { name: 'Add cash' }).click();
    await expect.poll(async () => (await kept())?.sale.pay_drafts?.length ?? 0).toBe(1);

    const page = await endPage(opened.page, how);
    await signInAgain(page);
    const pay = payScreen(page);
    await pay.waitFor();
    const total = `KES ${(piece.price_cents! / 100).toLocaleString('en-KE')}`;
    await expect.poll(() => pay.locator('.figure .huge').innerText()).toBe(total);
    const complete = pay.locator('.btn-pay');
    await expect.poll(() => complete.isEnabled()).toBe(true);
    await complete.click();
    await page.getByRole('dialog', { name: / complete$/ }).waitFor();
  });

  test.each(ends)('a line scanned just before the lock is kept before the window hears of the lock, after a %s', async (how) => {
    const order: string[] = [];
    const opened = await openSale(browser, loopback, CASHIER, (fresh) => windowCalls(fresh, order));
    context = opened.context;
    const piece = loopback.shop!.pieces[1];
    // The lock comes as the line's code is still being looked up.
    await searchField(opened.page).fill(piece.barcode!);
    await searchField(opened.page).press('Enter');
    await opened.page.keyboard.press('F12');
    await opened.page.getByText(`Locked by ${CASHIER.name}`).waitFor();
    await expect.poll(async () => (await kept())?.sale.cart.lines.length ?? 0).toBe(1);
    await expect.poll(() => order.includes('back_at_sign_in')).toBe(true);
    expect(order.lastIndexOf('sale kept')).toBeLessThan(order.indexOf('back_at_sign_in'));

    const page = await endPage(opened.page, how);
    await signInAgain(page);
    await cartLines(page).locator('.name', { hasText: piece.name }).waitFor();
    expect(await cartLines(page).count()).toBe(1);
  });
});
