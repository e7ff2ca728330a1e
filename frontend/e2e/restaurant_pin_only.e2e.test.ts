// The restaurant screen on a till where staff sign in by PIN alone, against the real core: a restaurant whose
// floor plan the back office does not send, a menu without sections and no delivery rider. Waiters are signed
// out after each send, after a minute without a touch (never while a bill is being paid) and after a bill is paid.
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, startLoopback, type Loopback } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { tillContext } from './loopback/till_context';
import { typePin } from './sale_shop';
import type { SentCall } from './shift_till';

const WAITER = { uuid: 'pin-waiter', name: 'Otieno', pin: '135791' };
const MANAGER = { uuid: 'pin-manager', name: 'Wanjiru', pin: '482601' };

let browser: Browser;
let loopback: Loopback;
let waiterSession: unknown;
let context: Awaited<ReturnType<typeof tillContext>> | null = null;
let calls: SentCall[] = [];

function item(uuid: string, name: string, cents: number) {
  return { uuid, name, kind: 'product', price_cents: cents, is_active: true };
}

beforeAll(async () => {
  loopback = await startLoopback({
    till: 'set_up',
    scenario: {
      branch: {
        quick_sign_in: true,
        staff: [
          { uuid: WAITER.uuid, name: WAITER.name, pin: WAITER.pin, role: 'waiter', permissions: ['tenant.points.award'] },
          {
            uuid: MANAGER.uuid,
            name: MANAGER.name,
            pin: MANAGER.pin,
            role: 'manager',
            permissions: ['tenant.points.award', 'tenant.pos.shifts.manage', 'tenant.pos.shifts.view'],
          },
        ],
        items: [item('item-chips', 'Chips', 20000), item('item-soda', 'Soda', 10000)],
        entities: {
          tenant_settings: [{ capabilities: ['tables', 'payment_method'], timezone: 'Africa/Nairobi', restaurant: {} }],
          dining_table: [
            { uuid: 'table-1', floor_plan_uuid: 'plan-gone', name: 'T1', seats: 4, shape: 'square', x: 0, y: 0, width: 80, height: 80, is_active: true },
          ],
        },
      },
    },
  });
  const manager = await signIn(loopback.driver, MANAGER);
  await loopback.driver.invoke('open_shift', { session: manager, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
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
});

function sent(cmd: string): SentCall[] {
  return calls.filter((call) => call.cmd === cmd);
}

/** A fresh page with the waiter signed in by PIN on the floor; `beforeSignIn` may install a clock. */
async function open(beforeSignIn?: (page: Page) => Promise<void>): Promise<Page> {
  context = await tillContext(browser, loopback);
  const page = await context.newPage();
  calls = [];
  page.on('request', (request) => {
    if (!request.url().endsWith(INVOKE_PATH)) return;
    const body = JSON.parse(request.postData() ?? '{}') as { key?: string; args?: string };
    calls.push({ cmd: (body.key ?? '').replace(/^plugin:[^|]*\|/, ''), args: JSON.parse(body.args ?? '{}') });
  });
  await beforeSignIn?.(page);
  await page.goto(loopback.url);
  await signInByPin(page);
  return page;
}

async function signInByPin(page: Page) {
  await page.locator('[data-screen="QuickSignInScreen"]').waitFor();
  await typePin(page, WAITER.pin);
  await page.getByRole('region', { name: 'Floor plan' }).waitFor();
}

function signInScreen(page: Page) {
  return page.locator('[data-screen="QuickSignInScreen"]');
}

/** A new takeaway opened from the floor, with chips added from the picker. */
async function takeawayWithChips(page: Page, name: string) {
  await page.getByRole('button', { name: 'Takeaway', exact: true }).click();
  await page.getByRole('dialog').getByRole('textbox', { name: 'Name' }).fill(name);
  await page.getByRole('dialog').getByRole('button', { name: 'Open bill' }).click();
  const bill = page.getByRole('region', { name: 'Bill' });
  await bill.getByRole('heading', { name: `Takeaway: ${name}` }).waitFor();
  await page.getByRole('region', { name: 'Dishes' }).locator('.tile', { hasText: 'Chips' }).locator('.tap').click();
  await bill.locator('.order-line', { hasText: 'Chips' }).waitFor();
  return bill;
}

describe('a restaurant without a floor plan or menu sections', () => {
  test('the room says so and a table\'s bill is listed under takeaway and delivery', async () => {
    await loopback.driver.invoke('open_tab', {
      session: waiterSession,
      input: { order_type: 'dine_in', dining_table_uuid: 'table-1', covers: 2 },
    });
    const page = await open();
    await page.getByRole('region', { name: 'Floor plan' }).getByText('No floor plan yet').waitFor();
    expect(await page.getByRole('tablist', { name: 'Floor plans' }).count()).toBe(0);
    const list = page.getByRole('region', { name: 'Takeaway and delivery' });
    await list.locator('.bill-line', { hasText: 'T1' }).waitFor();
  });

  test('a delivery offers no rider when none is active', async () => {
    const page = await open();
    await page.getByRole('button', { name: 'Delivery', exact: true }).click();
    const form = page.getByRole('dialog');
    await form.getByRole('textbox', { name: 'Address' }).waitFor();
    expect(await form.getByRole('radiogroup').count()).toBe(0);
  });

  test('the picker opens on all dishes, asked for once', async () => {
    const page = await open();
    await takeawayWithChips(page, 'Menu');
    const tab = page.getByRole('tablist', { name: 'Menu sections' }).getByRole('tab', { name: /All dishes/ });
    expect(await tab.getAttribute('aria-selected')).toBe('true');
    expect(sent('all_items')).toHaveLength(1);
    expect(sent('category_items')).toHaveLength(0);
  });
});

describe('signing the waiter out', () => {
  test('after a send', async () => {
    const page = await open();
    const bill = await takeawayWithChips(page, 'Sent');
    await bill.locator('.btn-primary').click();
    await signInScreen(page).waitFor();
    expect(sent('send_tab')).toHaveLength(1);
  });

  test('after a minute without a touch on the floor, never on the pay page, and after the paid bill\'s new sale', async () => {
    const page = await open((p) => p.clock.install());
    await page.clock.runFor(55_000);
    expect(await signInScreen(page).count()).toBe(0);
    await page.clock.runFor(10_000);
    await signInScreen(page).waitFor();

    await signInByPin(page);
    await takeawayWithChips(page, 'Paying');
    await page.getByRole('button', { name: 'Pay' }).click();
    await page.getByRole('dialog', { name: 'Pay' }).waitFor();
    await page.clock.runFor(125_000);
    expect(await signInScreen(page).count()).toBe(0);
    const pay = page.getByRole('dialog', { name: 'Pay' });
    await pay.waitFor();

    // Paid: the receipt, then the new sale signs the waiter out and the floor has no such bill left.
    await pay.getByRole('textbox', { name: 'Cash handed over in KES' }).fill('200');
    await pay.getByRole('button', { name: 'Add cash' }).click();
    await pay.locator('.btn-pay').click();
    await page.getByRole('dialog', { name: / complete$/ }).getByRole('button', { name: /^New / }).click();
    await signInScreen(page).waitFor();
    await signInByPin(page);
    const list = page.getByRole('region', { name: 'Takeaway and delivery' });
    await expect.poll(() => list.locator('.bill-line', { hasText: 'Paying' }).count()).toBe(0);
  });
});
