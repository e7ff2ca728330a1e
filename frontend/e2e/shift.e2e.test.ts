// The shift screens in Chromium against the real till core, on one till set up from the demo back office:
// counting the float and opening the shift, the cash menu and the shift summary, closing the shift and its
// report, and switching business with a shift open; a receipt printer (and its cash drawer) on a loopback
// listener. The tests run in order on the one till: each leaves the shift as the next one needs it.
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { startLoopback, type Loopback, type Scenario } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { CASHIER, MANAGER, SHOP_STAFF, type Member } from './sale_shop';
import {
  approveAsManager,
  catalogueLine,
  changeTenantSettings,
  money,
  openShift,
  saveReceiptPrinter,
  sell,
  signInOnPage,
  startPrinter,
  tillPage,
  typePinIn,
  type TillPage,
} from './shift_till';

const SECOND_CASHIER: Member = { uuid: 'shop-cashier-2', name: 'Chebet', pin: '3690' };
// May switch the till's business but not manage shifts.
const SUPERVISOR: Member = { uuid: 'shop-supervisor', name: 'Mutua', pin: '7410' };

const SETTINGS = {
  capabilities: ['payment_method', 'quantity_on_any_item', 'returns'],
  timezone: 'UTC',
  pos_blind_cash_up: false,
  pos: { expected_float_cents: 500000, cash_event_approval_cents: 100000, short_note_threshold_cents: 1000 },
  sale_settings: { payment_methods: ['cash', 'mpesa'] },
};

const SCENARIO: Scenario = {
  branch: {
    shop: { items: 12, bottles: 1, weighed: 1, age_restricted: 0, packages: 0, mpesa_payments: 0 },
    staff: [
      {
        ...SHOP_STAFF[0],
        permissions: [...SHOP_STAFF[0].permissions, 'tenant.pos.cash.pay_out', 'tenant.pos.shifts.view_expected'],
      },
      SHOP_STAFF[1],
      { ...SECOND_CASHIER, role: 'cashier', permissions: ['tenant.pos.shifts.view'] },
      { ...SUPERVISOR, role: 'supervisor', permissions: ['tenant.pos.devices.manage'] },
    ],
    entities: { tenant_settings: [SETTINGS] },
  },
};

let browser: Browser;
let loopback: Loopback;
let printer: Awaited<ReturnType<typeof startPrinter>>;
let till: TillPage | null = null;

async function open(member?: Member): Promise<TillPage> {
  await till?.context.close();
  till = await tillPage(browser, loopback, member);
  return till;
}

function session(member: Member) {
  return loopback.driver.invoke<Record<string, unknown>>('sign_in', { staffUuid: member.uuid, pin: member.pin });
}

function counted(page: Page) {
  return page.locator('.cash-count .foot strong');
}

function notice(page: Page, text: string) {
  return page.locator('.notices').getByText(text, { exact: true });
}

beforeAll(async () => {
  printer = await startPrinter();
  [browser, loopback] = await Promise.all([
    launchChromium(),
    startLoopback({ till: 'set_up', workers: true, scenario: SCENARIO }),
  ]);
  // Forty-one shifts closed before, so that the first closed here is Z report 42; none of them printed.
  const manager = await session(MANAGER);
  for (let n = 0; n < 41; n++) {
    await openShift(loopback, manager, 500000);
    await loopback.driver.invoke('close_shift', { session: manager, count: { counted_cash_cents: 500000 } });
  }
  await saveReceiptPrinter(loopback, printer.port);
});

afterAll(async () => {
  await till?.context.close();
  await loopback?.stop();
  await browser?.close();
  await printer?.stop();
});

afterEach(async (test) => {
  if (test.task.result?.state === 'fail') console.log(loopback.driver.log().split('\n').slice(-30).join('\n'));
});

/** The shift report's rows as "label value" texts. */
async function reportRows(page: Page): Promise<string[]> {
  return page.locator('.shift-report tr').evaluateAll((rows) =>
    rows.map((row) => Array.from(row.children, (cell) => cell.textContent?.trim() ?? '').join(' ')),
  );
}

async function cashMenu(page: Page, choice: string) {
  await page.getByRole('button', { name: 'Cash', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Cash' });
  await dialog.getByRole('button', { name: choice, exact: true }).click();
  return page.getByRole('dialog', { name: choice === 'Open the drawer' ? 'Open the drawer without a sale' : choice });
}

async function cashMenuToClose(page: Page) {
  await page.getByRole('button', { name: 'Cash', exact: true }).click();
  await page.getByRole('dialog', { name: 'Cash' }).getByRole('button', { name: 'Close the shift' }).click();
  return page.getByRole('dialog', { name: 'Close the shift' });
}

async function outboxDepth(): Promise<number> {
  return (await loopback.driver.invoke<{ outbox_depth: number }>('state')).outbox_depth;
}

/** Stops every push of the till's records, so that what it queues from now on waits. */
async function holdPushes() {
  await loopback.driver.invoke('sync_now');
  await expect.poll(outboxDepth, { timeout: 5000 }).toBe(0);
  await loopback.scenario({ ...SCENARIO, answers: [{ method: 'POST', path: '/api/v1/pos/mutations', status: 503 }] });
}

function timesIn(bytes: Buffer, text: string): number {
  return bytes.toString('latin1').split(text).length - 1;
}

describe('opening the shift', () => {
  test('digits typed as the card appears go into the count; the note asked for then takes the keys', async () => {
    const { page, sent } = await open(CASHIER);
    await page.locator('[data-screen="OpenShiftScreen"]').getByText('Count the float in the drawer').waitFor();
    await page.keyboard.type('4');
    const thousands = page.getByLabel('Number of KES 1,000 notes', { exact: true });
    expect(await thousands.inputValue()).toBe('4');
    await expect.poll(() => counted(page).textContent()).toBe(money(400000));

    const screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('button', { name: `Open shift with ${money(400000)}` }).click();
    const note = screen.getByLabel(`The expected float is ${money(500000)}. Why is this count different?`);
    await note.waitFor();
    await page.keyboard.type('Two notes at the bank');
    expect(await note.inputValue()).toBe('Two notes at the bank');
    expect(await thousands.inputValue()).toBe('4');
    expect(sent('open_shift')).toEqual([]);
  });

  test('the count panel reads pieces and totals', async () => {
    const { page } = await open(CASHIER);
    await page.locator('[data-screen="OpenShiftScreen"]').getByText('Count the float in the drawer').waitFor();
    const box = (label: string) => page.getByLabel(label, { exact: true });

    await box('Number of KES 1,000 notes').fill('2');
    await box('Number of KES 50 notes').fill('3');
    await expect.poll(() => counted(page).textContent()).toBe(money(215000));

    await box('Number of KES 500 notes').fill('12a3');
    expect(await box('Number of KES 500 notes').inputValue()).toBe('123');
    await box('Number of KES 500 notes').fill('123456');
    expect(await box('Number of KES 500 notes').inputValue()).toBe('99999');
    await box('Number of KES 500 notes').fill('');

    await page.getByRole('button', { name: 'One fewer KES 200' }).click();
    expect(await box('Number of KES 200 notes').inputValue()).toBe('');
    await expect.poll(() => counted(page).textContent()).toBe(money(215000));

    await page.getByRole('button', { name: 'Enter total only' }).click();
    const total = page.getByLabel('Total in the drawer (KES)');
    await total.fill('1,250.5');
    await expect.poll(() => counted(page).textContent()).toBe(money(125050));
    await total.fill('twelve');
    await expect.poll(() => counted(page).textContent()).toBe(money(0));

    await page.getByRole('button', { name: 'Count notes and coins' }).click();
    expect(await box('Number of KES 1,000 notes').inputValue()).toBe('2');
    expect(await box('Number of KES 50 notes').inputValue()).toBe('3');
    await expect.poll(() => counted(page).textContent()).toBe(money(215000));
  });

  test('a till that needs an update shows "Update required" in place of the count', async () => {
    await loopback.scenario({
      ...SCENARIO,
      answers: [
        {
          path: '/api/v1/pos/changes',
          headers: { 'X-Pos-Min-App-Version': '99.0.0' },
          body: { changes: [], next_since: 1, has_more: false },
        },
      ],
    });
    await loopback.driver.invoke('sync_now');
    expect(await loopback.driver.invoke('state')).toMatchObject({ update_required: true });
    const { page } = await open(CASHIER);
    const screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('heading', { name: 'Update required' }).waitFor();
    expect(await screen.locator('.cash-count').count()).toBe(0);
    expect(await screen.getByRole('button', { name: /^Open shift/ }).count()).toBe(0);

    // The till keeps the last version it was told; an older one lifts the block.
    await loopback.scenario({
      ...SCENARIO,
      answers: [
        {
          path: '/api/v1/pos/changes',
          headers: { 'X-Pos-Min-App-Version': '0.0.1' },
          body: { changes: [], next_since: 1, has_more: false },
        },
      ],
    });
    await loopback.driver.invoke('sync_now');
    expect(await loopback.driver.invoke('state')).toMatchObject({ update_required: false });
    await loopback.scenario(SCENARIO);
  });

  test('no float asks first; a count off the expected float needs a note before anything is sent', async () => {
    const { page, sent } = await open(CASHIER);
    const screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('button', { name: `Open shift with ${money(0)}` }).click();
    const confirm = page.getByRole('dialog', { name: 'Open the shift with no float?' });
    await confirm.getByRole('button', { name: 'Count again' }).click();
    await confirm.waitFor({ state: 'detached' });

    await page.getByLabel('Number of KES 1,000 notes', { exact: true }).fill('4');
    await screen.getByRole('button', { name: `Open shift with ${money(400000)}` }).click();
    const note = screen.getByLabel(`The expected float is ${money(500000)}. Why is this count different?`);
    await note.waitFor();
    const button = screen.getByRole('button', { name: `Open shift with ${money(400000)}` });
    expect(await button.isDisabled()).toBe(true);
    await note.fill('Short of change');
    expect(await button.isDisabled()).toBe(false);
    expect(sent('open_shift')).toEqual([]);
  });

  test('Enter in the total field does what the open button does', async () => {
    const { page, sent } = await open(CASHIER);
    const screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('button', { name: 'Enter total only' }).click();
    await screen.getByLabel('Total in the drawer (KES)').fill('4000');
    await screen.getByLabel('Total in the drawer (KES)').press('Enter');
    await screen.getByLabel(`The expected float is ${money(500000)}. Why is this count different?`).waitFor();
    // Without the note the button is off, and so is Enter.
    await screen.getByLabel('Total in the drawer (KES)').press('Enter');
    expect(sent('open_shift')).toEqual([]);
  });

  test('Enter in a count of notes does what the open button does', async () => {
    const { page, sent } = await open(CASHIER);
    const screen = page.locator('[data-screen="OpenShiftScreen"]');
    const thousands = screen.getByLabel('Number of KES 1,000 notes', { exact: true });
    await thousands.fill('4');
    await thousands.press('Enter');
    await screen.getByLabel(`The expected float is ${money(500000)}. Why is this count different?`).waitFor();
    expect(sent('open_shift')).toEqual([]);
  });

  test('an expected float changed since the page loaded comes back from the till with its amount', async () => {
    const { page, sent } = await open();
    let blockSettings = false;
    // The page keeps the settings it signed in with: reloads of them fail from here on.
    await page.route(`**${INVOKE_PATH}`, (route) =>
      route.request().postData()?.includes('screen_settings') && blockSettings
        ? route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error: 'offline' }) })
        : route.continue(),
    );
    await signInOnPage(page, CASHIER);
    blockSettings = true;
    await changeTenantSettings(loopback, SCENARIO, { ...SETTINGS, pos: { ...SETTINGS.pos, expected_float_cents: 300000 } });

    const screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('button', { name: 'Enter total only' }).click();
    await screen.getByLabel('Total in the drawer (KES)').fill('5000');
    await screen.getByRole('button', { name: `Open shift with ${money(500000)}` }).click();
    const note = screen.getByLabel(`The expected float is ${money(300000)}. Why is this count different?`);
    await note.waitFor();
    expect(sent('open_shift').map((call) => call.args.floatNote)).toEqual([null]);
    await note.fill('Float topped up');
    await screen.getByRole('button', { name: `Open shift with ${money(500000)}` }).click();
    await page.locator('[data-screen="RetailSaleScreen"]').waitFor();
    expect(sent('open_shift').map((call) => [call.args.openingFloatCents, call.args.floatNote])).toEqual([
      [500000, null],
      [500000, 'Float topped up'],
    ]);
  });

  test('another cashier finds the shift open and no way to close it', async () => {
    const { page } = await open(SECOND_CASHIER);
    const screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('heading', { name: `${CASHIER.name}'s shift is open on this drawer` }).waitFor();
    expect(await screen.textContent()).toContain(' A manager can close it.');
    expect(await screen.getByRole('button', { name: /^Close / }).count()).toBe(0);
  });
});

describe('the cash menu', () => {
  test('drops, cash in and pay-outs check the amount, the reason and the manager', async () => {
    const { page, sent } = await open(CASHIER);
    await page.getByRole('button', { name: 'Cash', exact: true }).click();
    const menu = page.getByRole('dialog', { name: 'Cash' });
    await menu.getByRole('button', { name: 'Cash out (petty cash)' }).waitFor();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    let form = await cashMenu(page, 'Cash drop to the safe');
    await form.getByText(`Amounts above ${money(100000)} need a manager.`).waitFor();
    await form.getByLabel('Amount (KES)').fill('200');
    await form.getByRole('button', { name: 'Save and open drawer' }).click();
    await notice(page, 'Cash drop to the safe saved.').waitFor();
    expect(sent('record_cash_event').map((call) => [call.args.input, call.args.approval])).toEqual([
      [expect.objectContaining({ kind: 'drop', amount_cents: 20000, reason: null }), null],
    ]);

    form = await cashMenu(page, 'Cash in (float top-up)');
    await form.getByLabel('Amount (KES)').fill('50');
    await form.getByRole('button', { name: 'Save and open drawer' }).click();
    await form.getByText('Give a reason.', { exact: true }).waitFor();
    await form.getByLabel('Amount (KES)').fill('1.005');
    await form.getByLabel('Reason').fill('Coins from the bank');
    await form.getByRole('button', { name: 'Save and open drawer' }).click();
    await form.getByText('Type the amount.', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await form.waitFor({ state: 'detached' });
    expect(sent('record_cash_event')).toHaveLength(1);

    // The approval amount itself needs no manager; a cent more does.
    form = await cashMenu(page, 'Cash drop to the safe');
    await form.getByLabel('Amount (KES)').fill('1000');
    await form.getByRole('button', { name: 'Save and open drawer' }).click();
    await form.waitFor({ state: 'detached' });
    expect(sent('record_cash_event')[1].args).toMatchObject({ input: { amount_cents: 100000 }, approval: null });
    form = await cashMenu(page, 'Cash drop to the safe');
    await form.getByLabel('Amount (KES)').fill('1000.01');
    await form.getByRole('button', { name: 'Save and open drawer' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText(`Cash drop to the safe of ${money(100001)}.`, { exact: true }).waitFor();
    await approveAsManager(page, `Cash drop to the safe of ${money(100001)}.`, MANAGER.pin);
    await form.waitFor({ state: 'detached' });
    expect(sent('verify_manager').map((call) => call.args.permission)).toEqual(['tenant.pos.shifts.manage']);
    expect(sent('record_cash_event')[2].args).toMatchObject({ input: { amount_cents: 100001 } });
    expect(sent('record_cash_event')[2].args.approval).not.toBeNull();

    form = await cashMenu(page, 'Cash out (petty cash)');
    await form.getByLabel('Amount (KES)').fill('500');
    await form.getByRole('button', { name: 'Shop expense' }).click();
    await form.getByLabel('Reason').fill('Bread for the staff tea');
    await form.getByRole('button', { name: 'Save and open drawer' }).click();
    await approveAsManager(page, `Cash out (petty cash) of ${money(50000)}.`, MANAGER.pin);
    await notice(page, 'Cash out (petty cash) saved.').waitFor();
    expect(sent('verify_manager').map((call) => call.args.permission)).toEqual([
      'tenant.pos.shifts.manage',
      'tenant.pos.cash.pay_out',
    ]);
    expect(sent('record_cash_event')[3].args.input).toMatchObject({
      kind: 'pay_out',
      amount_cents: 50000,
      pay_out_purpose: 'expense',
    });
  });

  test('Enter in a field saves a drop, a cash in and a pay-out as the button does', async () => {
    const { page, sent } = await open(CASHIER);
    let form = await cashMenu(page, 'Cash drop to the safe');
    await form.getByLabel('Amount (KES)').fill('300');
    await form.getByLabel('Amount (KES)').press('Enter');
    await notice(page, 'Cash drop to the safe saved.').waitFor();

    form = await cashMenu(page, 'Cash in (float top-up)');
    await form.getByLabel('Amount (KES)').fill('40');
    await form.getByLabel('Reason').fill('Coins from the bank');
    await form.getByLabel('Reason').press('Enter');
    await notice(page, 'Cash in (float top-up) saved.').waitFor();

    form = await cashMenu(page, 'Cash out (petty cash)');
    await form.getByLabel('Amount (KES)').fill('20');
    await form.getByRole('button', { name: 'Shop expense' }).click();
    await form.getByLabel('Reason').fill('Matches');
    await form.getByLabel('Amount (KES)').press('Enter');
    await approveAsManager(page, `Cash out (petty cash) of ${money(2000)}.`, MANAGER.pin);
    await notice(page, 'Cash out (petty cash) saved.').waitFor();
    expect(sent('record_cash_event').map((call) => call.args.input)).toEqual([
      expect.objectContaining({ kind: 'drop', amount_cents: 30000 }),
      expect.objectContaining({ kind: 'pay_in', amount_cents: 4000, reason: 'Coins from the bank' }),
      expect.objectContaining({ kind: 'pay_out', amount_cents: 2000, reason: 'Matches' }),
    ]);
  });

  test('without cash among the payment methods there is no cash out', async () => {
    await changeTenantSettings(loopback, SCENARIO, { ...SETTINGS, sale_settings: { payment_methods: ['mpesa'] } });
    const { page } = await open(CASHIER);
    await page.getByRole('button', { name: 'Cash', exact: true }).click();
    const menu = page.getByRole('dialog', { name: 'Cash' });
    await menu.getByRole('button', { name: 'Cash drop to the safe' }).waitFor();
    expect(await menu.getByRole('button', { name: 'Cash out (petty cash)' }).count()).toBe(0);
    await changeTenantSettings(loopback, SCENARIO, SETTINGS);
  });

  test('"Open the drawer" asks a manager, calls "open_drawer" and the printer gets the kick', async () => {
    const { page, sent } = await open(CASHIER);
    const form = await cashMenu(page, 'Open the drawer');
    await form.getByLabel('Reason').fill('Change for a customer');
    await form.getByRole('button', { name: 'Save and open drawer' }).click();
    await approveAsManager(page, 'Open the drawer without a sale.', MANAGER.pin);
    await notice(page, 'Open the drawer without a sale saved.').waitFor();
    expect(sent('open_drawer').map((call) => call.args.reason)).toEqual(['Change for a customer']);
    await expect
      .poll(() => printer.received().includes(Buffer.from([0x1b, 0x70, 0x00])), { timeout: 20000 })
      .toBe(true);
  });

  test('the shift summary prints on opening and again on "Print again"; two cashiers show who took the cash', async () => {
    const { page, sent } = await open(CASHIER);
    const bread = loopback.shop!.pieces[0];
    await sell(loopback, await session(CASHIER), [catalogueLine(bread.uuid)]);

    let summary = await cashMenu(page, 'Shift summary');
    await summary.locator('.shift-report').waitFor();
    expect(await summary.locator('.shift-report .meta').textContent()).toContain(' · printed ');
    expect((await reportRows(page)).some((row) => row.startsWith('Cash taken by'))).toBe(false);
    expect(await summary.getByRole('heading', { name: 'Cash taken by' }).count()).toBe(0);
    await expect.poll(() => timesIn(printer.received(), 'Shift summary'), { timeout: 20000 }).toBe(1);

    await summary.getByRole('button', { name: 'Print again' }).click();
    await expect.poll(() => sent('x_report').length).toBe(2);
    await expect.poll(() => timesIn(printer.received(), 'Shift summary'), { timeout: 20000 }).toBe(2);
    await page.keyboard.press('Escape');
    await summary.waitFor({ state: 'detached' });

    await sell(loopback, await session(MANAGER), [catalogueLine(bread.uuid)]);
    summary = await cashMenu(page, 'Shift summary');
    await summary.getByRole('heading', { name: 'Cash taken by' }).waitFor();
    const rows = await reportRows(page);
    expect(rows).toContain(`${CASHIER.name} ${money(bread.price_cents!)}`);
    expect(rows).toContain(`${MANAGER.name} ${money(bread.price_cents!)}`);
    await page.keyboard.press('Escape');
  });

  test('"open_drawer" through the driver checks the reason first, then the permission; with a shift it is a no-sale cash event', async () => {
    const cashier = await session(CASHIER);
    await expect(loopback.driver.invoke('open_drawer', { session: cashier, reason: '   ' })).rejects.toMatchObject({
      code: 'reason_required',
    });
    const refused = await loopback.driver.invoke('open_drawer', { session: cashier, reason: 'Change' }).catch((e) => e);
    expect(refused).toMatchObject({ code: 'permission_required' });
    expect(JSON.stringify(refused)).toContain('tenant.pos.shifts.manage');

    const manager = await session(MANAGER);
    type Report = { drawer_opens_without_sale: number; cash_events: Record<string, number>; expected_cash_cents: number };
    const before = await loopback.driver.invoke<Report>('x_report', { session: manager });
    await loopback.driver.invoke('open_drawer', { session: manager, reason: 'Change' });
    const after = await loopback.driver.invoke<Report>('x_report', { session: manager });
    expect(after.drawer_opens_without_sale).toBe(before.drawer_opens_without_sale + 1);
    expect(after.cash_events.no_sale).toBe(0);
    expect(after.expected_cash_cents).toBe(before.expected_cash_cents);
  });
});

describe('closing the shift', () => {
  test('old suspended sales, records waiting, nothing counted, a count that needs a note, then the report', async () => {
    const cashier = await session(CASHIER);
    const manager = await session(MANAGER);
    // Run alone, this test opens the shift the tests before it leave open.
    if ((await loopback.driver.invoke('current_shift')) === null)
      await openShift(loopback, cashier, 500000);
    const [bread, milk] = loopback.shop!.pieces;
    for (const [label, item] of [['Old order A', bread], ['Old order B', milk]] as const) {
      await loopback.driver.invoke('park_sale', {
        session: cashier,
        cart: { lines: [catalogueLine(item.uuid)] },
        label,
        ownerStaffUuid: null,
      });
    }
    // The business day now starts after they were suspended.
    await new Promise((wait) => setTimeout(wait, 1100));
    const startsAt = new Date().toISOString().slice(11, 19);
    await changeTenantSettings(loopback, SCENARIO, { ...SETTINGS, business_day_starts_at: startsAt });

    // The drawer should hold 2,200 for the count below to be 50 short.
    const x = await loopback.driver.invoke<{ expected_cash_cents: number }>('x_report', { session: manager });
    const off = x.expected_cash_cents - 220000;
    await loopback.driver.invoke('record_cash_event', {
      session: manager,
      input: {
        kind: off > 0 ? 'drop' : 'pay_in',
        amount_cents: Math.abs(off),
        reason: 'To the safe',
        pay_out_purpose: null,
        expense_category_id: null,
        service_staff_uuid: null,
      },
    });
    await holdPushes();
    // Two drawer openings, and the cashier's sign-in on the page makes three.
    for (let n = 0; n < 2; n++) await loopback.driver.invoke('open_drawer', { session: manager, reason: 'Change' });
    let { page, sent } = await open(CASHIER);
    await expect.poll(outboxDepth).toBe(3);
    let closing = await cashMenuToClose(page);
    await closing.getByText('3 records waiting to sync.', { exact: true }).waitFor();
    const closeButton = closing.getByRole('button', { name: 'Keep or delete the old suspended sales first' });
    expect(await closeButton.isDisabled()).toBe(true);
    const parkedRow = (label: string) => closing.locator('.parked li').filter({ hasText: label });
    await parkedRow('Old order A').getByRole('button', { name: 'Keep' }).click();
    await parkedRow('Old order A').getByText('Kept', { exact: true }).waitFor();
    expect(await closeButton.isDisabled()).toBe(true);
    await parkedRow('Old order B').getByRole('button', { name: 'Delete' }).click();
    await parkedRow('Old order B').waitFor({ state: 'detached' });
    expect(sent('discard_parked_sale').map((call) => call.args.reason)).toEqual(['Discarded at shift close']);

    await closing.getByRole('button', { name: 'Save count and close the shift' }).click();
    const noCash = page.getByRole('dialog', { name: 'Close the shift with no cash counted?' });
    await noCash.getByRole('button', { name: 'Count again' }).click();
    await noCash.waitFor({ state: 'detached' });
    expect(sent('close_shift')).toEqual([]);

    await closing.getByLabel('Number of KES 1,000 notes', { exact: true }).fill('2');
    await closing.getByLabel('Number of KES 50 notes', { exact: true }).fill('3');
    await closing.getByRole('button', { name: 'Save count and close the shift' }).click();
    await closing.getByRole('heading', { name: 'Add a note about the count' }).waitFor();
    expect(sent('close_shift').map((call) => call.args.count)).toEqual([
      { counted_cash_cents: 215000, breakdown: { 1000: 2, 50: 3 }, note: null },
    ]);

    // The count is kept: the dialog opened again goes straight to the note.
    ({ page, sent } = await open(CASHIER));
    closing = await cashMenuToClose(page);
    await closing.getByRole('heading', { name: 'Add a note about the count' }).waitFor();
    expect(await closing.textContent()).toContain(`Counted ${money(215000)}`);
    await closing.getByLabel('Note').fill('A fifty went as change twice');
    await closing.getByRole('button', { name: 'Close the shift' }).click();

    const closed = page.getByRole('dialog', { name: 'Shift closed' });
    await closed.getByRole('heading', { name: 'Shift closed Z0042' }).waitFor();
    expect(await reportRows(page)).toContain(`Short ${money(5000)}`);
    expect(await closed.locator('.shift-report .meta').textContent()).toContain(' · closed ');
    expect(sent('close_shift')[0].args.count).toMatchObject({
      counted_cash_cents: 215000,
      note: 'A fifty went as change twice',
    });
    await closed.getByRole('button', { name: 'Done, sign out' }).click();
    await page.getByRole('list', { name: 'Staff' }).waitFor();
  });

  test('"open_drawer" with no shift open writes one audit record with its reason', async () => {
    await loopback.scenario(SCENARIO);
    await loopback.driver.invoke('open_drawer', { session: await session(MANAGER), reason: 'Count the coins' });
    await loopback.driver.invoke('sync_now');
    type Mutation = { type: string; payload: { action?: string } };
    const audits = (await loopback.requests('/api/v1/pos/mutations'))
      .flatMap((request) => (JSON.parse(request.body) as { mutations: Mutation[] }).mutations)
      .filter((mutation) => mutation.payload.action === 'drawer_opened');
    expect(audits).toEqual([
      expect.objectContaining({
        type: 'device.audit',
        payload: expect.objectContaining({ detail: { reason: 'Count the coins', shift: null } }),
      }),
    ]);
  });

  test('a manager closing another cashier\'s shift stays signed in; the cashier finds no close button', async () => {
    await openShift(loopback, await session(SECOND_CASHIER), 500000);
    let { page } = await open(CASHIER);
    let screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('heading', { name: `${SECOND_CASHIER.name}'s shift is open on this drawer` }).waitFor();
    expect(await screen.textContent()).toContain(' A manager can close it.');
    expect(await screen.getByRole('button', { name: /^Close / }).count()).toBe(0);

    let sent: TillPage['sent'];
    ({ page, sent } = await open(MANAGER));
    screen = page.locator('[data-screen="OpenShiftScreen"]');
    await screen.getByRole('button', { name: `Close ${SECOND_CASHIER.name}'s shift` }).click();
    const closing = page.getByRole('dialog', { name: 'Close the shift' });
    await closing.getByRole('heading', { name: `Count the cash in ${SECOND_CASHIER.name}'s drawer` }).waitFor();
    // The suspended sale kept at the last close is still from before today.
    await closing.getByRole('button', { name: 'Keep', exact: true }).click();
    await closing.getByRole('button', { name: 'Enter total only' }).click();
    await closing.getByLabel('Total in the drawer (KES)').fill('5000');
    await closing.getByRole('button', { name: 'Save count and close the shift' }).click();
    const closed = page.getByRole('dialog', { name: 'Shift closed' });
    await closed.getByRole('heading', { name: 'Shift closed Z0043' }).waitFor();
    // A total alone has no breakdown.
    expect(sent('close_shift').map((call) => call.args.count)).toEqual([
      { counted_cash_cents: 500000, breakdown: null, note: null },
    ]);
    await closed.getByRole('button', { name: 'Done', exact: true }).click();
    await closed.waitFor({ state: 'detached' });
    await page.locator('[data-screen="OpenShiftScreen"]').getByText('Count the float in the drawer').waitFor();
    // The manager's own float is counted next, from the keyboard too.
    await page.keyboard.type('5');
    expect(await page.getByLabel('Number of KES 1,000 notes', { exact: true }).inputValue()).toBe('5');
  });
});

describe('switching business with a shift open', () => {
  async function switchWithPin(page: Page, pin: string) {
    await page.getByRole('button', { name: 'Switch business' }).click();
    await typePinIn(page.getByRole('dialog', { name: 'Switch business' }), pin);
    const open = page.getByRole('dialog', { name: 'Shift open' });
    await open.waitFor();
    return open;
  }

  test('the manager closes their own shift, sees the report, then the sign-out confirmation', async () => {
    const manager = await session(MANAGER);
    // The suspended sale kept at an earlier close goes, so that nothing holds the close up.
    for (const parked of await loopback.driver.invoke<{ id: string }[]>('parked_sales'))
      await loopback.driver.invoke('discard_parked_sale', { session: manager, id: parked.id, reason: 'Tidied up' });
    await openShift(loopback, manager, 500000);
    const { page } = await open();
    const shiftOpen = await switchWithPin(page, MANAGER.pin);
    expect(await shiftOpen.textContent()).toContain('Your shift is open. Close it to switch business.');
    await shiftOpen.getByRole('button', { name: 'Close your shift' }).click();
    const closing = page.getByRole('dialog', { name: 'Close the shift' });
    await closing.getByRole('button', { name: 'Enter total only' }).click();
    await closing.getByLabel('Total in the drawer (KES)').fill('5000');
    await closing.getByRole('button', { name: 'Save count and close the shift' }).click();
    const closed = page.getByRole('dialog', { name: 'Shift closed' });
    await closed.getByRole('heading', { name: /^Shift closed Z\d{4}$/ }).waitFor();
    await closed.getByRole('button', { name: 'Done', exact: true }).click();
    const confirm = page.getByRole('dialog', { name: 'Switch business' });
    await confirm.getByRole('button', { name: 'Sign out of this business' }).waitFor();
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    expect(await loopback.driver.invoke('current_shift')).toBeNull();
  });

  test('someone who may not manage shifts, facing a cashier\'s shift, can only cancel', async () => {
    await openShift(loopback, await session(CASHIER), 500000);
    const { page } = await open();
    const shiftOpen = await switchWithPin(page, SUPERVISOR.pin);
    expect(await shiftOpen.textContent()).toContain(`${CASHIER.name}'s shift is open. Close it to switch business.`);
    expect(await shiftOpen.locator('footer button').allTextContents()).toEqual(['Cancel']);
  });
});
