// The screens' layout in Chromium against the real till core: every screen and dialog reached as a person
// does, each measured at the two window sizes, in both themes and at two text sizes, and typed into where it
// has the focus (see layout.ts). One browser for the file, one till per group; the faults of a group are
// listed together.
import { createServer, type AddressInfo } from 'node:net';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { layoutFaults, SCREENSHOT_DIR, type Shown } from './layout';
import { signIn, startLoopback, type Loopback, type Scenario } from './loopback';
import { tillContext } from './loopback/till_context';
import { CASHIER, MANAGER, SHOP_STAFF, typePin, type Member } from './sale_shop';
import { kitchenHubTill, signInOn, tableFour } from './kitchen_hub';
import { networkReceiptPrinter } from './printers';
import { openBillWith, restaurantScenario, restaurantTill, signInOnFloor, WAITER } from './restaurant_shop';
import { startSecondTill, syncBoth, type SecondTill, type TillBill } from './second_till';
import { catalogueLine, openShift as openShiftOn, sell, typePinIn } from './shift_till';

// The business day starts half a day from now: the sale suspended early in the shop's test is still today's when
// its shift closes, at any hour the test runs.
const SETTINGS = {
  capabilities: ['payment_method', 'quantity_on_any_item', 'returns', 'discounts', 'custom_items'],
  timezone: 'UTC',
  business_day_starts_at: new Date(Date.now() + 12 * 3_600_000).toISOString().slice(11, 16),
  pos_blind_cash_up: false,
  sale_settings: { payment_methods: ['cash', 'mpesa', 'card'] },
};

const SECOND_CASHIER: Member = { uuid: 'shop-cashier-2', name: 'Chebet', pin: '3690' };
const CUSTOMER = { uuid: 'cust-amina', name: 'Amina Chebet', phone: '254712345678' };

const SCENARIO: Scenario = {
  branch: {
    shop: { items: 24, bottles: 1, weighed: 1, packages: 0, mpesa_payments: 2 },
    staff: [
      {
        ...SHOP_STAFF[0],
        permissions: [...SHOP_STAFF[0].permissions, 'tenant.pos.cash.pay_out', 'tenant.pos.shifts.view_expected'],
      },
      SHOP_STAFF[1],
      { ...SECOND_CASHIER, role: 'cashier', permissions: ['tenant.pos.shifts.view'] },
    ],
    entities: {
      tenant_settings: [SETTINGS],
      customer: [{ ...CUSTOMER, total_points: 500 }],
    },
  },
};

// Answers of the back office's change feed that ask for a newer app, and that lift it again.
function minimumVersion(version: string): Scenario {
  return {
    ...SCENARIO,
    answers: [
      { path: '/api/v1/pos/changes', headers: { 'X-Pos-Min-App-Version': version }, body: { changes: [], next_since: 1, has_more: false } },
    ],
  };
}

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback | null = null;
let faults: string[] = [];

async function open(till: Loopback, clock = false): Promise<Page> {
  context = await tillContext(browser, till, { reducedMotion: 'reduce', viewport: { width: 1366, height: 768 } });
  const page = await context.newPage();
  if (clock) await page.clock.install();
  await page.goto(till.url);
  return page;
}

async function look(page: Page, state: string, showing: Locator, shown: Shown = {}): Promise<void> {
  faults.push(...(await layoutFaults(page, state, showing, shown)));
}

function dialog(page: Page, name: string | RegExp): Locator {
  return page.getByRole('dialog', { name });
}

async function closeDialog(page: Page, name: string | RegExp): Promise<void> {
  const shown = dialog(page, name);
  await shown.getByRole('button', { name: 'Close', exact: true }).first().click();
  await shown.waitFor({ state: 'detached' });
}

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async (task) => {
  if (task.task.result?.state === 'fail') {
    if (loopback) console.log(loopback.driver.log().split('\n').slice(-20).join('\n'));
    // What was measured before the step that failed, and what the page showed.
    console.log(faults.join('\n'));
    await context?.pages()[0]?.screenshot({ path: `${SCREENSHOT_DIR}/failed.png` }).catch(() => undefined);
  }
  await context?.close();
  context = null;
  await loopback?.stop();
  loopback = null;
});

describe('layout of the screens', () => {
  test('the setup wizard, step by step', { timeout: 300_000 }, async () => {
    faults = [];
    loopback = await startLoopback({ till: 'enrolment' });
    await loopback.scenario({ enrolment: { user_code: 'ABCDEFG', pending: 1, device_name: 'Front counter' } });
    const page = await open(loopback, true);
    const step = () => page.locator('[data-screen="SetupWizard"] .step:not([inert])').last();
    const heading = (text: string) => step().getByRole('heading', { level: 1, name: text, exact: true }).waitFor();

    await heading('Set up this till');
    const getCode = page.getByRole('button', { name: 'Get an approval code' });
    await look(page, 'Setup, welcome', step().locator('.checks .mark').first(), { primary: getCode, screenshot: 'setup-welcome' });
    const logo = page.getByRole('button', { name: 'Vorlek', exact: true });
    for (let i = 0; i < 5; i++) await logo.click();
    await page.getByLabel('Use another server (Vorlek support only)').check();
    await page.getByLabel('Server address').fill(loopback.backOffice!.url.replace(/\/api\/v1\/?$/, ''));
    await look(page, 'Setup, welcome with another server', page.getByLabel('Server address'), { primary: getCode });

    await page.clock.pauseAt(Date.now() + 30_000);
    await getCode.click();
    await heading('Approve this till');
    await look(page, 'Setup, approval code', step().getByRole('img', { name: 'QR code of the approval link' }), { screenshot: 'setup-approve' });
    const polled = page.waitForResponse((r) => r.url().endsWith('/invoke') && (r.request().postData() ?? '').includes('poll_enrolment'));
    await page.clock.runFor(1000);
    await polled.catch(() => undefined);
    await page.clock.runFor(7000);
    await heading('Till approved');
    await look(page, 'Setup, till approved', step().locator('dl.facts'));

    await page.clock.runFor(1200);
    await heading('Shop data downloaded');
    await look(page, 'Setup, download', page.getByRole('button', { name: 'Continue' }), { primary: page.getByRole('button', { name: 'Continue' }), screenshot: 'setup-download' });
    await page.clock.resume();
    await page.getByRole('button', { name: 'Continue' }).click();
    await heading('Receipt printer');
    await look(page, 'Setup, receipt printer', step().getByLabel('Or type a network printer address'), { screenshot: 'setup-printer' });
    await step().getByLabel('Or type a network printer address').fill('127.0.0.1:9');
    await step().getByRole('button', { name: 'Use this address' }).click();
    await look(page, 'Setup, receipt printer found', step().getByRole('button', { name: 'Use this printer' }));
    await step().getByRole('button', { name: 'Skip, no printer' }).click();
    await heading('Barcode scanner');
    await look(page, 'Setup, barcode scanner', step().getByRole('button', { name: 'Skip, no scanner' }));
    await step().getByRole('button', { name: 'Skip, no scanner' }).click();
    await heading('This till is ready');
    await look(page, 'Setup, done', step().locator('dl.facts'), { primary: page.getByRole('button', { name: 'Go to sign-in' }), screenshot: 'setup-done' });

    expect(faults).toEqual([]);
  });

  test('a shop till: sign-in, float, sale, its dialogs, pay, returns, cash and closing the shift', { timeout: 600_000 }, async () => {
    faults = [];
    loopback = await startLoopback({ till: 'set_up', scenario: SCENARIO });
    const shop = loopback.shop!;
    const page = await open(loopback);

    const staffList = page.getByRole('list', { name: 'Staff' });
    await look(page, 'Sign-in', staffList, { screenshot: 'sign-in' });
    await staffList.getByRole('button', { name: new RegExp(MANAGER.name) }).click();
    await look(page, 'Sign-in, a name picked', page.locator('.pin-pad'));
    await typePin(page, '1111');
    await look(page, 'Sign-in, a wrong PIN', page.locator('.pin-pad [role="alert"], .pin-pad .error-text').first());
    await typePin(page, MANAGER.pin);

    await page.locator('[data-screen="OpenShiftScreen"]').waitFor();
    const openShift = page.getByRole('button', { name: /^Open shift with/ });
    for (const [piece, count] of [['1,000 notes', '2'], ['500 notes', '1'], ['200 notes', '1']]) {
      await page.getByLabel(`Number of KES ${piece}`).fill(count);
    }
    await look(page, 'Open shift, notes and coins', page.getByRole('button', { name: 'Open shift with KES 2,700' }), { primary: openShift, screenshot: 'open-shift' });
    await page.getByRole('button', { name: 'Enter total only' }).click();
    await look(page, 'Open shift, total only', page.getByRole('button', { name: 'Count notes and coins' }), { primary: openShift });
    await page.getByRole('button', { name: 'Count notes and coins' }).click();
    await openShift.click();

    const sale = page.locator('[data-screen="RetailSaleScreen"]');
    await sale.waitFor();
    const pay = page.locator('.cart .btn-pay');
    await look(page, 'Sale, empty', page.getByText(shop.categories[0].name).first(), { primary: pay, screenshot: 'sale-empty' });

    const search = page.getByRole('searchbox', { name: 'Search items by name, code, barcode or category' });
    const add = async (n: number) => {
      const name = shop.pieces[n].name;
      await search.fill(name);
      await page.getByRole('button', { name: new RegExp(`^Add ${name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`) }).first().click();
    };
    for (const n of [0, 1, 2, 1]) await add(n);
    await search.fill('');
    await look(page, 'Sale with lines', page.locator('.cart .bill-line .amount').nth(2), { primary: pay, screenshot: 'sale' });
    await page.locator('.cart .lines .line .bill-line').first().click();
    await look(page, 'Sale, a line open', page.locator('.cart .editor'), { primary: pay });
    await page.locator('.cart .editor').getByRole('button', { name: /^Quantity .*, change$/ }).click();
    await look(page, 'Quantity of a line', dialog(page, 'Quantity'));
    await closeDialog(page, 'Quantity');
    await page.locator('.cart .editor').getByRole('button', { name: 'Discount on this line' }).click();
    await look(page, 'Discount on a line', dialog(page, /Discount/));
    await dialog(page, /Discount/).getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Item not in the list' }).click();
    await look(page, 'Item not in the list', dialog(page, 'Item not in the list'));
    await closeDialog(page, 'Item not in the list');
    await search.fill(shop.pieces[0].name.slice(0, 3));
    await look(page, 'Sale, items found', page.getByRole('region', { name: 'Search results' }).locator('.tile').first(), { primary: pay });
    await search.fill('zzzz');
    await look(page, 'Sale, nothing found', page.getByText('Nothing matches “zzzz”.'), { primary: pay });
    await search.fill('');

    await page.locator('.cart-buttons').getByRole('button', { name: 'Menu' }).click();
    await look(page, 'Menu', dialog(page, 'Menu'), { screenshot: 'menu' });
    await dialog(page, 'Menu').getByRole('button', { name: /Help and shortcuts/ }).click();
    await look(page, 'Help', dialog(page, /Help/));
    await closeDialog(page, /Help/);

    await page.locator('.cart .customer').click();
    const customer = dialog(page, 'Customer');
    await look(page, 'Customer', customer);
    await customer.getByRole('textbox', { name: 'Phone number' }).fill('0712345678');
    await customer.getByRole('button', { name: 'Find customer' }).click();
    await look(page, 'Customer, found', customer.getByRole('region', { name: 'Customer card' }).getByRole('heading', { name: CUSTOMER.name }));
    await closeDialog(page, 'Customer');

    await page.locator('.cart .actions').getByRole('button', { name: 'Discount' }).click();
    await look(page, 'Discount on the sale', dialog(page, /Discount/));
    await dialog(page, /Discount/).getByRole('button', { name: 'Cancel' }).click();

    await page.locator('.cart .actions').getByRole('button', { name: 'Suspend' }).click();
    await look(page, 'Suspend', dialog(page, /^Suspend this/));
    await dialog(page, /^Suspend this/).getByRole('button', { name: /^Suspend / }).click();
    await look(page, 'Sale, suspended with its notice', page.locator('.notices').getByText(/suspended/).first());
    await page.locator('.notices .notice button').first().click().catch(() => undefined);

    await page.locator('.cart-buttons').getByRole('button', { name: 'Resume' }).click();
    await look(page, 'Suspended sales', dialog(page, /^Suspended/));
    await closeDialog(page, /^Suspended/);

    for (const n of [0, 2]) await add(n);
    await search.fill('');
    await page.locator('.cart .bill-line .amount').first().waitFor();
    // From the search, as a cashier does: the keys typed next are the cash handed over. F10 does nothing while
    // the cart is being priced, as the Pay button is off then.
    await expect.poll(() => pay.isEnabled()).toBe(true);
    await search.press('F10');
    const payScreen = dialog(page, 'Pay');
    const complete = payScreen.getByRole('button', { name: /^Complete / });
    await look(page, 'Pay, cash', payScreen, { primary: complete, screenshot: 'pay' });
    for (const tab of await payScreen.getByRole('tab').all()) {
      const name = (await tab.textContent())?.trim() ?? '';
      if (name.startsWith('Cash')) continue;
      await tab.click();
      await look(page, `Pay, ${name}`, tab.and(page.locator('[aria-selected="true"]')), { primary: complete });
    }
    await payScreen.getByRole('tab').first().click();
    const tendered = payScreen.locator('.form input').first();
    await tendered.fill('5000');
    await tendered.press('Enter');
    await look(page, 'Pay, change due', payScreen.getByText('Change', { exact: true }), { primary: complete });
    await complete.click();
    const done = page.locator('.screen[role="dialog"]').filter({ hasText: /complete/i });
    await look(page, 'Sale done', done.getByRole('button', { name: /^New / }), { primary: done.getByRole('button', { name: /^New / }), screenshot: 'sale-done' });
    await done.getByRole('button', { name: /^New / }).click();
    await done.waitFor({ state: 'detached' });

    // Earlier sales of the shift, for the lists of returns and voids.
    const session = await signIn(loopback.driver, MANAGER);
    for (const n of [0, 1, 2]) await sell(loopback, session, [catalogueLine(shop.pieces[n].uuid, '2')]);

    await page.locator('.cart-buttons').getByRole('button', { name: 'Returns' }).click();
    const returns = dialog(page, 'Returns and voids');
    await look(page, 'Returns, the sales', returns.locator('.sales li').first(), { screenshot: 'returns' });
    await returns.locator('.sales li button').first().click();
    await look(page, 'Returns, a sale picked', returns.locator('.detail').getByRole('heading').first());
    await returns.getByRole('tab', { name: 'Bottles back' }).click();
    await returns.locator('.bottles').getByLabel('How many').fill('3');
    await look(page, 'Returns, bottles back', returns.locator('.bottles').getByLabel('How many'));
    await returns.getByRole('tab', { name: /^Void/ }).click();
    await look(page, 'Returns, voids', returns.locator('.voidable').first());
    await returns.locator('.voidable').first().getByRole('button', { name: 'Show receipt' }).click();
    await look(page, 'Receipt of a sale', dialog(page, /^Receipt /));
    await closeDialog(page, /^Receipt /);
    await returns.locator('.voidable').first().getByRole('button', { name: 'Void' }).click();
    await look(page, 'Void a sale', dialog(page, /^Void /));
    await dialog(page, /^Void /).getByRole('button', { name: 'Cancel' }).click();
    await returns.getByRole('button', { name: /^Back to / }).click();
    await returns.waitFor({ state: 'detached' });

    await page.locator('.cart-buttons').getByRole('button', { name: 'Cash' }).click();
    const cash = dialog(page, 'Cash');
    await look(page, 'Cash menu', cash.getByRole('button', { name: 'Shift summary' }));
    for (const choice of ['Cash drop to the safe', 'Cash in (float top-up)', 'Cash out (petty cash)', 'Open the drawer']) {
      await cash.getByRole('button', { name: choice, exact: true }).click();
      const view = dialog(page, choice === 'Open the drawer' ? 'Open the drawer without a sale' : choice);
      await look(page, `Cash, ${choice}`, view);
      if (choice === 'Open the drawer') break;
      await view.getByRole('button', { name: /^Back|Cancel/ }).first().click();
      await cash.getByRole('button', { name: 'Shift summary' }).waitFor();
    }
    await dialog(page, 'Open the drawer without a sale').getByLabel('Reason').fill('Change for the float');
    await dialog(page, 'Open the drawer without a sale').getByRole('button', { name: 'Save and open drawer' }).click();
    await look(page, 'Sale, the drawer notice', page.locator('.notices').getByText(/without a sale/).first());
    await page.locator('.notices .notice button').first().click().catch(() => undefined);

    await page.locator('.cart-buttons').getByRole('button', { name: 'Cash' }).click();
    await dialog(page, 'Cash').getByRole('button', { name: 'Shift summary' }).click();
    await look(page, 'Shift summary', dialog(page, 'Shift summary').locator('.shift-report'), { screenshot: 'shift-summary' });
    await closeDialog(page, 'Shift summary');

    await page.locator('.cart-buttons').getByRole('button', { name: 'Menu' }).click();
    await dialog(page, 'Menu').getByRole('button', { name: /Sync status/ }).click();
    await look(page, 'Sync status', page.getByRole('dialog', { name: /Sync/ }));
    await closeDialog(page, /Sync/);

    await page.locator('.cart-buttons').getByRole('button', { name: 'Menu' }).click();
    await dialog(page, 'Menu').getByRole('button', { name: /^Settings/ }).click();
    const settings = page.getByRole('dialog', { name: /Settings/ });
    await settings.waitFor();
    for (const section of await settings.getByRole('navigation', { name: 'Settings sections' }).getByRole('button').all()) {
      const name = (await section.textContent())?.trim() ?? '';
      if (name.startsWith('Back')) continue;
      await section.click();
      await look(page, `Settings, ${name}`, settings.getByRole('heading', { level: 3, name, exact: true }).first(), name === 'Receipt printer' ? { screenshot: 'settings' } : {});
    }
    await settings.getByRole('navigation', { name: 'Settings sections' }).getByRole('button').first().click();
    await settings.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Close Vorlek POS' }).click();
    await look(page, 'Close the program?', page.getByRole('button', { name: 'Keep open' }));
    await page.getByRole('button', { name: 'Keep open' }).click();

    // Through the cash menu opened from the search, which takes the focus back as the menu closes.
    await search.press('F8');
    await dialog(page, 'Cash').getByRole('button', { name: 'Close the shift', exact: true }).click();
    const closing = dialog(page, 'Close the shift');
    const closeButton = closing.getByRole('button', { name: 'Save count and close the shift' });
    // The dialog stands once its list of suspended sales has come: the button is there before it.
    await look(page, 'Close the shift', closing.getByRole('region', { name: 'Suspended sales' }), { primary: closeButton, screenshot: 'close-shift' });
    await closing.getByRole('button', { name: 'Enter total only' }).click();
    await closing.getByLabel('Total in the drawer (KES)').fill('100');
    await look(page, 'Close the shift, counted short', closing.getByLabel('Total in the drawer (KES)'), { primary: closeButton });
    await closeButton.click();
    const closed = dialog(page, 'Shift closed');
    const note = closing.locator('textarea');
    await note.or(closed).first().waitFor();
    if (await note.isVisible()) {
      await look(page, 'Close the shift, a note on the count', note, { primary: closing.getByRole('button', { name: 'Close the shift', exact: true }) });
      await note.fill('Counted twice');
      await closing.getByRole('button', { name: 'Close the shift', exact: true }).click();
    }
    await look(page, 'Shift closed, its report', closed.locator('.shift-report'), { screenshot: 'shift-closed' });
    await closed.getByRole('button').last().click();

    await page.locator('[data-screen="NameSignInScreen"]').waitFor();
    await page.getByRole('button', { name: 'Switch business' }).click();
    const switching = dialog(page, 'Switch business');
    await look(page, 'Switch business', switching.locator('.pin-pad'));
    await typePinIn(switching, MANAGER.pin);
    await look(page, 'Switch business, signing out', switching.getByRole('button', { name: /^(Sign out of|Delete and sign out)/ }));
    await switching.getByRole('button', { name: 'Cancel' }).click();
    await switching.waitFor({ state: 'detached' });

    const staff = page.getByRole('list', { name: 'Staff' });
    const signInAs = async (member: Member) => {
      await staff.getByRole('button', { name: new RegExp(member.name) }).click();
      await typePin(page, member.pin);
    };
    const openShiftScreen = page.locator('[data-screen="OpenShiftScreen"]');

    // A till told to update: no float to count.
    await loopback.scenario(minimumVersion('99.0.0'));
    await loopback.driver.invoke('sync_now');
    await signInAs(CASHIER);
    await look(page, 'Open shift, update required', openShiftScreen.getByRole('heading', { name: 'Update required' }));
    await loopback.scenario(minimumVersion('0.0.1'));
    await loopback.driver.invoke('sync_now');
    await loopback.scenario(SCENARIO);
    await openShiftScreen.getByRole('button', { name: 'Sign out' }).first().click();
    await staff.waitFor();

    // A cashier on a shift the manager opened: the settings ask for a manager's approval.
    await openShiftOn(loopback, await signIn(loopback.driver, CASHIER), 0);
    await signInAs(CASHIER);
    await sale.waitFor();
    await page.locator('.cart-buttons').getByRole('button', { name: 'Menu' }).click();
    await dialog(page, 'Menu').getByRole('button', { name: 'Settings (needs a manager)' }).click();
    const approval = dialog(page, 'Manager approval');
    await look(page, 'Manager approval', approval.locator('.pin-pad'), { screenshot: 'manager-approval' });
    await typePinIn(approval, '0000');
    await look(page, 'Manager approval, refused', approval.getByRole('alert').first());
    await typePinIn(approval, MANAGER.pin);
    const approved = page.getByRole('dialog', { name: /Settings/ });
    const sections = approved.getByRole('navigation', { name: 'Settings sections' });
    await sections.getByRole('button', { name: 'Store hub', exact: true }).click();
    await approved.getByPlaceholder('192.168.1.20:8443').fill('127.0.0.1:1');
    await approved.getByRole('button', { name: 'Save', exact: true }).click();
    await look(page, 'Settings, Store hub with an address', approved.getByText('Typed on this till'));
    await sections.getByRole('button', { name: 'Till', exact: true }).click();
    await approved.getByRole('button', { name: 'Sign out of this till' }).click();
    const signOut = dialog(page, 'Sign out of this till');
    await look(page, 'Sign out of this till', signOut.getByRole('button', { name: 'Cancel' }));
    await signOut.getByRole('button', { name: 'Cancel' }).click();
    await signOut.waitFor({ state: 'detached' });
    await sections.getByRole('button').first().click();
    await approved.waitFor({ state: 'detached' });

    // Locked by the cashier: a manager finds the shift open, another cashier finds it too.
    await page.locator('.cart-buttons').getByRole('button', { name: 'Menu' }).click();
    await dialog(page, 'Menu').getByRole('button', { name: /^Lock the till/ }).click();
    await look(page, 'Sign-in, locked', page.getByText(`Locked by ${CASHIER.name}`));
    await page.getByRole('button', { name: 'Switch business' }).click();
    await typePinIn(switching, MANAGER.pin);
    const shiftOpen = dialog(page, 'Shift open');
    await look(page, 'Switch business, a shift open', shiftOpen.getByRole('button', { name: 'Cancel' }));
    await shiftOpen.getByRole('button', { name: 'Cancel' }).click();
    await shiftOpen.waitFor({ state: 'detached' });
    await signInAs(SECOND_CASHIER);
    await look(page, "Open shift, another cashier's", openShiftScreen.getByRole('heading', { name: `${CASHIER.name}'s shift is open on this drawer` }));

    expect(faults).toEqual([]);
  });

  test('a restaurant till: floor, a takeaway, its dishes, the bill, split, paying and bookings', { timeout: 600_000 }, async () => {
    faults = [];
    loopback = await restaurantTill('127.0.0.1:9');
    const waiter = await signIn(loopback.driver, WAITER);
    for (const name of ['Kamau', 'Achieng']) {
      await openBillWith(loopback.driver, waiter, { order_type: 'takeaway', tab_name: name }, [{ item_uuid: 'item-chips' }]);
    }
    const page = await open(loopback);
    await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(WAITER.name) }).click();
    await typePin(page, WAITER.pin);
    await look(page, 'Floor plan', page.getByRole('region', { name: 'Floor plan' }).locator('.table-tile').first(), { screenshot: 'floor' });

    await page.getByRole('button', { name: 'Takeaway', exact: true }).click();
    const form = page.getByRole('dialog');
    await look(page, 'Open a takeaway', form.getByRole('textbox', { name: 'Name' }), { primary: form.getByRole('button', { name: 'Open bill' }) });
    await form.getByRole('textbox', { name: 'Name' }).fill('Layout');
    await form.getByRole('button', { name: 'Open bill' }).click();
    const bill = page.getByRole('region', { name: 'Bill' });
    await look(page, 'Order page, empty', bill.getByRole('heading', { name: 'Takeaway: Layout' }), { screenshot: 'order' });

    const dishes = page.getByRole('region', { name: 'Dishes' }).locator('.tile');
    await page.getByRole('button', { name: /^Mains/ }).click();
    await dishes.filter({ hasText: 'Wrap' }).locator('.tap').click();
    const sheet = page.getByRole('dialog', { name: /Wrap/ });
    await look(page, 'Dish options', sheet.getByRole('region', { name: 'Sauce' }), { primary: sheet.locator('.btn-primary') });
    await sheet.getByRole('region', { name: 'Sauce' }).getByRole('button', { name: /Plain/ }).click();
    await sheet.locator('.btn-primary').click();
    await sheet.waitFor({ state: 'detached' });
    await look(page, 'Order page with dishes', bill.locator('.bill-line').first(), { primary: bill.locator('.btn-primary') });
    await bill.locator('.btn-primary').click();
    await expect.poll(() => bill.locator('.btn-primary').innerText()).toBe('Send to kitchen');

    await page.getByRole('button', { name: 'More', exact: true }).click();
    await look(page, 'Bill menu', dialog(page, 'More').getByRole('button', { name: 'Kitchen tickets', exact: true }));
    await page.getByRole('dialog', { name: 'More' }).getByRole('button', { name: 'Kitchen tickets', exact: true }).click();
    await look(page, 'Kitchen tickets of the bill', dialog(page, 'Kitchen tickets'));
    await closeDialog(page, 'Kitchen tickets');

    const billMenu = async (entry: string) => {
      await page.getByRole('button', { name: 'More', exact: true }).click();
      await dialog(page, 'More').getByRole('button', { name: entry, exact: true }).click();
    };
    const back = async () => {
      await page.getByRole('dialog').getByRole('button', { name: 'Back' }).click();
    };
    await billMenu('Change waiter');
    await look(page, 'Change waiter', dialog(page, 'Change waiter').locator('.tile').first());
    await back();
    await page.getByRole('dialog').getByRole('button', { name: 'Customer', exact: true }).click();
    const points = dialog(page, 'Customer for points');
    await look(page, 'Customer for points', points.getByRole('textbox', { name: 'Phone' }));
    await points.getByRole('textbox', { name: 'Phone' }).fill('0799000111');
    await points.getByRole('button', { name: 'Find' }).click();
    await look(page, 'Customer for points, no one found', points.getByRole('alert').first());
    await back();
    await page.getByRole('dialog').getByRole('button', { name: 'Void bill', exact: true }).click();
    await look(page, 'Void the bill', page.getByRole('dialog').getByRole('textbox', { name: 'Why' }));
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    await bill.locator('.bill-line', { hasText: 'Wrap' }).first().click();
    const takeOff = dialog(page, /^Take off /);
    await look(page, 'Take off a sent dish', takeOff);
    await page.keyboard.press('Escape');
    await takeOff.waitFor({ state: 'detached' });

    await billMenu('Sold out');
    await look(page, 'Marking dishes sold out', page.getByText('Marking dishes sold out'));
    await dishes.filter({ hasText: 'Wrap' }).locator('.tap').click();
    const mark = dialog(page, 'Wrap');
    await look(page, 'Mark a dish sold out', mark.getByRole('button', { name: 'Sold out today' }));
    await mark.getByRole('button', { name: 'Sold out today' }).click();
    await mark.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Done' }).click();
    await page.getByText('Marking dishes sold out').waitFor({ state: 'detached' });

    // The send's notice gone, so that the bill page is measured as it stays.
    for (const dismiss of await page.locator('.notices .notice button').all()) await dismiss.click().catch(() => undefined);
    await page.getByRole('button', { name: 'Bill', exact: true }).click();
    const billPage = page.getByRole('region', { name: 'Bill as the guest sees it' });
    const payBill = billPage.getByRole('button', { name: /^Pay KES/ });
    await look(page, 'Bill page', payBill, { primary: payBill, screenshot: 'bill' });
    await billPage.getByRole('button', { name: 'Split' }).click();
    const split = page.locator('.split-page');
    await look(page, 'Split, by dish', split.getByRole('heading', { name: /^Split / }));
    await split.getByRole('tab', { name: 'Equally' }).click();
    // The pad starts at 2 and the first tap starts a new number; the parts scroll, the pay button stays in reach.
    const guestPad = split.getByRole('group', { name: 'Number pad' });
    for (const key of ['2', '3']) await guestPad.getByRole('button', { name: key, exact: true }).click();
    const payParts = (n: number) => split.getByRole('button', { name: `Pay in ${n} parts` });
    await look(page, 'Split, equally, 23 guests', payParts(23), { primary: payParts(23) });
    // Typed on the keyboard as the pad takes taps.
    for (const key of ['Backspace', 'Backspace', '1', '0']) await page.keyboard.press(key);
    await look(page, 'Split, equally, 10 guests', payParts(10), { primary: payParts(10) });
    await split.getByRole('button', { name: 'Bill' }).first().click();
    await billPage.waitFor();
    await payBill.click();
    const pay = dialog(page, 'Pay');
    await look(page, 'Pay a bill', pay.getByRole('button', { name: 'Back to bill' }), { primary: pay.locator('.btn-pay') });
    await pay.getByRole('button', { name: 'Back to bill' }).click();
    await billPage.waitFor();

    await billPage.getByRole('button', { name: 'Order' }).first().click().catch(() => page.getByRole('button', { name: 'Order' }).first().click());
    await page.getByRole('button', { name: 'Floor' }).first().click();
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();
    await page.getByRole('button', { name: /^Reservations/ }).click();
    const bookings = dialog(page, 'Reservations');
    await look(page, 'Reservations', bookings.getByRole('tablist', { name: 'Day' }), { screenshot: 'reservations' });
    await bookings.getByRole('tablist', { name: 'Day' }).getByRole('tab', { name: 'Waitlist', exact: true }).click();
    await look(page, 'Reservations, the waitlist', bookings.getByRole('list', { name: 'Waitlist' }).getByRole('listitem').first());
    await closeDialog(page, 'Reservations');

    await page.getByRole('button', { name: /^Sold out \(/ }).click();
    await look(page, 'Sold out list', dialog(page, 'Sold out').locator('li').first());
    await closeDialog(page, 'Sold out');

    // A manager may seat a walk-in.
    await page.getByRole('button', { name: 'Sign out' }).click();
    await signInOnFloor(page, loopback, MANAGER);
    await page.getByRole('button', { name: /^Reservations/ }).click();
    await bookings.getByRole('tablist', { name: 'Day' }).getByRole('tab', { name: 'Waitlist', exact: true }).click();
    await bookings.getByRole('button', { name: 'Walk-in' }).click();
    const walkIn = dialog(page, 'Walk-in');
    await look(page, 'Walk-in', walkIn.getByRole('radiogroup', { name: 'Table' }));
    await closeDialog(page, 'Walk-in');

    expect(faults).toEqual([]);
  });

  test('a restaurant till sharing its bills with a second till: a changed bill and dishes left off a paid one', { timeout: 300_000 }, async () => {
    faults = [];
    const scenario = restaurantScenario('127.0.0.1:9');
    const entities = scenario.branch!.entities!;
    entities.branch = entities.branch!.map((branch) => ({ ...branch, shared_bills: true }));
    loopback = await restaurantTill('127.0.0.1:9', { ...scenario, shared_bills: {} });
    let other: SecondTill | null = null;
    try {
      other = await startSecondTill(loopback);
      const waiter = await signIn(loopback.driver, WAITER);
      const otherWaiter = await other.signIn(WAITER);
      const otherManager = await other.signIn(MANAGER);
      await other.driver.invoke('open_shift', { session: otherManager, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
      const takeaway = async (name: string) =>
        (await openBillWith<TillBill>(loopback!.driver, waiter, { order_type: 'takeaway', tab_name: name }, [{ item_uuid: 'item-chips' }])).summary.sale_uuid;
      const changed = await takeaway('Changed');
      const paid = await takeaway('Paid');
      await syncBoth(loopback, other);
      // A dish added there and a void here that it overtook; the bill paid there and dishes added here after.
      await other.add(otherWaiter, changed, [{ item_uuid: 'item-juice' }]);
      await other.pay(otherManager, paid);
      await other.sync();
      await loopback.driver.invoke('void_tab', { session: await signIn(loopback.driver, MANAGER), saleUuid: changed, reason: 'Guests left' });
      await loopback.driver.invoke('add_to_tab', { session: waiter, saleUuid: paid, dishes: [{ item_uuid: 'item-chips', quantity: 2 }], ageConfirmed: false });
      await loopback.driver.invoke('sync_now');

      const page = await open(loopback);
      await signInOnFloor(page, loopback, WAITER);
      await page.getByRole('button', { name: 'Changed on another device: 1' }).click();
      const conflict = dialog(page, 'Takeaway: Changed changed on another device');
      await look(page, 'A bill changed on another device', conflict.getByRole('button', { name: 'Keep the bill' }), { primary: conflict.getByRole('button', { name: 'Keep the bill' }) });
      await page.keyboard.press('Escape');
      await conflict.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: 'Dishes not on a bill: 1' }).click();
      const orphaned = dialog(page, 'Takeaway: Paid: dishes not on a bill');
      await look(page, 'Dishes not on a bill', orphaned.locator('.dishes li').first(), { primary: orphaned.getByRole('button', { name: 'Open a new bill with these dishes' }) });
    } finally {
      await other?.stop();
    }

    expect(faults).toEqual([]);
  });

  test('the kitchen screen on the store hub, and its recall list', { timeout: 300_000 }, async () => {
    faults = [];
    const hub = await kitchenHubTill();
    loopback = hub.loopback;
    for (const [at, place] of ['Table 4', 'Table 9', 'Takeaway: Wanjiku'].entries()) {
      await hub.store(tableFour(`t-${at}`, { place, ticket_number: 7 + at }));
    }
    context = await tillContext(browser, loopback, { reducedMotion: 'reduce', viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    await signInOn(page, loopback, MANAGER);
    await page.locator('.board[aria-busy="false"]').waitFor();
    const cards = page.getByRole('list', { name: 'Tickets' }).locator(':scope > li');
    await expect.poll(() => cards.count()).toBe(3);
    await cards.first().getByRole('button', { name: '2 Burger' }).click();
    await look(page, 'Kitchen screen', cards.first().getByRole('button', { name: '2 Burger', pressed: true }), { screenshot: 'kitchen' });
    await cards.first().getByRole('button', { name: 'Done' }).click();
    await expect.poll(() => cards.count()).toBe(2);
    await page.getByRole('button', { name: 'Recall (1)' }).click();
    await look(page, 'Kitchen, recall', dialog(page, 'Recall').getByRole('listitem').first());
    await closeDialog(page, 'Recall');

    expect(faults).toEqual([]);
  });

  test('a till where staff sign in by PIN alone', { timeout: 300_000 }, async () => {
    faults = [];
    const waiter = { uuid: 'pin-waiter', name: 'Otieno', pin: '135791' };
    loopback = await startLoopback({
      till: 'set_up',
      scenario: {
        branch: {
          quick_sign_in: true,
          staff: [{ ...waiter, role: 'waiter', permissions: ['tenant.points.award'] }],
          items: [{ uuid: 'item-chips', name: 'Chips', kind: 'product', price_cents: 20000, is_active: true }],
          entities: { tenant_settings: [{ capabilities: ['tables', 'payment_method'], timezone: 'Africa/Nairobi', restaurant: {} }] },
        },
      },
    });
    const page = await open(loopback);
    const screen = page.locator('[data-screen="QuickSignInScreen"]');
    await look(page, 'Sign-in by PIN', screen.locator('.pin-pad'), { screenshot: 'quick-sign-in' });
    await typePin(page, '000000');
    await look(page, 'Sign-in by PIN, a wrong PIN', screen.getByText('Wrong PIN.'));

    expect(faults).toEqual([]);
  });

  test('a receipt that did not print, and another printer chosen', { timeout: 300_000 }, async () => {
    faults = [];
    const listener = createServer((socket) => socket.resume());
    await new Promise<void>((done) => listener.listen(0, '127.0.0.1', done));
    try {
      const taking = `127.0.0.1:${(listener.address() as AddressInfo).port}`;
      loopback = await startLoopback({ till: 'set_up', workers: true, scenario: SCENARIO });
      await openShiftOn(loopback, await signIn(loopback.driver, CASHIER), 0);
      // Nothing listens on port 9 of the loopback address.
      await loopback.driver.invoke('save_printer', { printer: networkReceiptPrinter('Front counter', '127.0.0.1:9', { is_default: true }) });
      await loopback.driver.invoke('save_printer', { printer: networkReceiptPrinter('Back counter', taking) });
      const page = await open(loopback, true);
      await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(CASHIER.name) }).click();
      await typePin(page, CASHIER.pin);
      const search = page.getByRole('searchbox', { name: 'Search items by name, code, barcode or category' });
      await search.fill(loopback.shop!.pieces[0].barcode!);
      await search.press('Enter');
      await page.locator('.cart .bill-line .amount').first().waitFor();
      await page.locator('.cart .btn-pay').click();
      const pay = dialog(page, 'Pay');
      await pay.getByRole('textbox', { name: 'Cash handed over in KES' }).fill('5000');
      await pay.getByRole('button', { name: 'Add cash' }).click();
      await pay.getByRole('button', { name: 'Complete sale' }).and(page.locator(':enabled')).click();
      const done = dialog(page, 'Sale complete');
      await done.getByRole('region', { name: 'Receipt' }).getByRole('status').filter({ hasText: 'Printing…' }).waitFor();
      await page.clock.runFor(131_000);
      await look(page, 'Sale done, the receipt did not print', done.getByText('Receipt did not print'));
      await done.getByRole('button', { name: 'Choose another printer' }).click();
      const choose = dialog(page, 'Choose another printer');
      await look(page, 'Choose another printer', choose.getByRole('button', { name: `Back counter · ${taking}` }));
      await choose.getByRole('button', { name: `Back counter · ${taking}` }).click();
      const fromNowOn = dialog(page, 'Use Back counter from now on?');
      await look(page, 'Use another printer from now on?', fromNowOn);
    } finally {
      await new Promise((done) => listener.close(done));
    }

    expect(faults).toEqual([]);
  });

  test('a till with a scale: its settings and weighing an item', { timeout: 300_000 }, async () => {
    faults = [];
    loopback = await startLoopback({ till: 'set_up', scaleSimulator: true, scenario: { branch: { shop: { items: 8 }, staff: SHOP_STAFF } } });
    const ports = await loopback.driver.invoke<{ port: string }[]>('serial_ports');
    const port = ports.find((entry) => entry.port.startsWith('/dev/pts/'))!.port;
    await openShiftOn(loopback, await signIn(loopback.driver, MANAGER), 0);
    const page = await open(loopback);
    const signInManager = async () => {
      await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(MANAGER.name) }).click();
      await typePin(page, MANAGER.pin);
      await page.getByRole('region', { name: 'Items' }).waitFor();
    };
    await signInManager();
    await page.locator('.cart-buttons').getByRole('button', { name: 'Menu' }).click();
    await dialog(page, 'Menu').getByRole('button', { name: 'Settings' }).click();
    const settings = dialog(page, 'Settings');
    await settings.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Scale', exact: true }).click();
    await settings.getByRole('button', { name: 'Mettler Toledo 8217' }).click();
    await settings.getByRole('button', { name: '9600', exact: true }).click();
    await settings.getByRole('button', { name: port }).click();
    await settings.getByLabel('Capacity, Max (kg)').fill('15');
    await settings.getByLabel('Division, e (g)').fill('5');
    await settings.getByLabel('Make').fill('Acme');
    await settings.getByLabel('Model').fill('PW-15');
    await settings.getByLabel('Serial number').fill('SN-1');
    await settings.getByRole('button', { name: 'Save scale' }).click();
    await look(page, 'Settings, Scale with a scale', settings.getByRole('status').filter({ hasText: 'Scale saved.' }));

    // The sale screen reads whether there is a scale when it opens.
    await page.reload();
    await signInManager();
    const meat = loopback.shop!.weighed[0];
    await page.getByRole('searchbox', { name: 'Search items by name, code, barcode or category' }).fill(meat.name);
    await page.getByRole('button', { name: new RegExp(`^Add ${meat.name}`) }).first().click();
    const weigh = dialog(page, `Weigh ${meat.name}`);
    await look(page, 'Weigh an item', weigh.getByText('On the scale', { exact: true }));

    expect(faults).toEqual([]);
  });

  test('a till whose secrets or store cannot be read', { timeout: 300_000 }, async () => {
    faults = [];
    for (const till of ['without_secrets', 'damaged_store'] as const) {
      loopback = await startLoopback({ till });
      const page = await open(loopback);
      await page.waitForFunction(() => !document.querySelector('main.screen .loading'));
      await look(page, `Till ${till.replace('_', ' ')}`, page.locator('[data-screen="DamagedOrLockedScreen"], .damaged, main.screen > *').first(), { screenshot: `till-${till}` });
      await context?.close();
      context = null;
      await loopback.stop();
      loopback = null;
    }
    expect(faults).toEqual([]);
  });
});
