// The restaurant's bill page, paying and the kitchen tickets page in Chromium against the real till core with its
// workers running, on the restaurant of restaurant_shop.ts with three more bookings for tonight (two with a paid
// deposit, one for a customer holding a birthday grant of 10 % off), a manager who may give treats, and a Grill
// printer that refuses connections until a test starts it. Bills the tests need beforehand are opened through
// the driver. Last, with bills shared, the back office answers payment holds as held by another device, granted,
// and granted with a copy that another device changed.
import { createServer, type AddressInfo, type Server } from 'node:net';
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, startLoopback, type Loopback, type Scenario } from './loopback';
import {
  billPage,
  floorPage,
  MANAGER,
  nairobiDate,
  openBillPage,
  restaurantScenario,
  shareBills,
  signInOnFloor,
  tile,
  WAITER,
  type RestaurantPage,
} from './restaurant_shop';

const TREAT = 'tenant.points.redeem.confirm';
const AMINA = { uuid: 'cust-amina', name: 'Amina Chebet', phone: '254712345678' };

let browser: Browser;
let loopback: Loopback;
let grillPort: number;
let grill: Server | null = null;
let printed: Buffer[] = [];
let waiterSession: unknown;
let managerSession: unknown;
let till: RestaurantPage | null = null;

function booking(uuid: string, table: string, guest: string, more: Record<string, unknown>) {
  const now = Date.now();
  return {
    uuid, reference: uuid.toUpperCase(), status: 'confirmed', source: 'phone', local_date: nairobiDate(now),
    local_time: '19:30', starts_at: new Date(now + 3600_000).toISOString().replace(/\.\d+Z$/, 'Z'),
    party_size: 2, guest_name: guest, table_uuids: [table], deposit_paid_cents: 0, ...more,
  };
}

function billScenario(grillPrinter: string): Scenario {
  const scenario = restaurantScenario(grillPrinter);
  const branch = scenario.branch!;
  branch.staff = branch.staff!.map((member) =>
    member.uuid === MANAGER.uuid ? { ...member, permissions: [...(member.permissions ?? []), TREAT] } : member,
  );
  const entities = branch.entities!;
  entities.reservation = [
    ...entities.reservation!,
    booking('res-covers', 'table-10', 'Wanjiku Deposit', { deposit_paid_cents: 20000 }),
    booking('res-over', 'table-11', 'Kamau Deposit', { deposit_paid_cents: 50000 }),
    booking('res-treat', 'table-12', 'Amina Chebet', { customer_uuid: AMINA.uuid, occasion: 'birthday' }),
  ];
  entities.customer = [{ uuid: AMINA.uuid, name: AMINA.name, phone: AMINA.phone, total_points: 0 }];
  entities.birthday_grant = [
    {
      uuid: 'grant-amina', customer_uuid: AMINA.uuid, kind: 'percent_off', percent_off: 10, description: '10% off',
      valid_from: nairobiDate(Date.now() - 86400_000), valid_to: nairobiDate(Date.now() + 86400_000),
    },
  ];
  return scenario;
}

function listen(server: Server, port: number): Promise<number> {
  return new Promise((done) => server.listen(port, '127.0.0.1', () => done((server.address() as AddressInfo).port)));
}

/** A port of 127.0.0.1 where nothing listens (yet). */
async function quietPort(): Promise<number> {
  const probe = createServer();
  const port = await listen(probe, 0);
  await new Promise((done) => probe.close(done));
  return port;
}

/** The Grill's printer starts taking tickets, keeping their bytes. */
async function startGrill(): Promise<void> {
  grill = createServer((socket) => socket.on('data', (chunk: Buffer) => printed.push(chunk)));
  await listen(grill, grillPort);
}

beforeAll(async () => {
  grillPort = await quietPort();
  loopback = await startLoopback({ till: 'set_up', workers: true, scenario: billScenario(`127.0.0.1:${grillPort}`) });
  managerSession = await signIn(loopback.driver, MANAGER);
  await loopback.driver.invoke('open_shift', { session: managerSession, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  waiterSession = await signIn(loopback.driver, WAITER);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
  if (grill) await new Promise((done) => grill!.close(done));
});

afterEach(async () => {
  await till?.context.close();
  till = null;
});

interface OpenedBill {
  summary: { sale_uuid: string; place: string };
}

async function addDishes(saleUuid: string, dishes: Record<string, unknown>[], session = waiterSession): Promise<void> {
  await loopback.driver.invoke('add_to_tab', { session, saleUuid, dishes, ageConfirmed: false });
}

async function takeaway(name: string, dishes: Record<string, unknown>[]): Promise<OpenedBill> {
  const bill = await loopback.driver.invoke<OpenedBill>('open_tab', {
    session: waiterSession,
    input: { order_type: 'takeaway', tab_name: name },
  });
  await addDishes(bill.summary.sale_uuid, dishes);
  return bill;
}

async function seat(reservation: string, table: string): Promise<OpenedBill> {
  return loopback.driver.invoke<OpenedBill>('seat_reservation', {
    session: managerSession,
    input: { reservation_uuid: reservation, dining_table_uuid: table, covers: 2, tab_name: null, age_confirmed: false },
  });
}

function payScreen(page: Page) {
  return page.getByRole('dialog', { name: 'Pay' });
}

function totalsLabels(region: Locator) {
  return region.locator('.totals dt').allInnerTexts();
}

/** Opens the seated table's bill from the floor and goes to its bill page. */
async function openTableBill(page: Page, table: string): Promise<Locator> {
  await tile(page, table).click();
  await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: `Table ${table}` }).waitFor();
  await page.getByRole('button', { name: 'Bill', exact: true }).click();
  const region = billPage(page);
  await region.waitFor();
  return region;
}

/** From the floor: the takeaway's order page, its bill menu, then its kitchen tickets. */
async function openMenuTickets(page: Page, name: string): Promise<Locator> {
  await page.getByRole('region', { name: 'Takeaway and delivery' }).locator('.bill-line', { hasText: name }).click();
  await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: `Takeaway: ${name}` }).waitFor();
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.getByRole('dialog', { name: 'More' }).getByRole('button', { name: 'Kitchen tickets', exact: true }).click();
  const tickets = page.getByRole('dialog', { name: 'Kitchen tickets' });
  await tickets.waitFor();
  await page.getByRole('dialog', { name: 'More' }).waitFor({ state: 'detached' });
  return tickets;
}

async function payCash(page: Page, shillings: string): Promise<void> {
  const pay = payScreen(page);
  await pay.getByRole('textbox', { name: 'Cash handed over in KES' }).fill(shillings);
  await pay.getByRole('button', { name: 'Add cash' }).click();
}

describe('the bill page and paying', () => {
  test('print twice, pay with renewals every two minutes, back to the bill, pay, receipt, floor; an equal split', async () => {
    await takeaway('Paying', [{ item_uuid: 'item-chips' }, { item_uuid: 'item-juice', variant_uuid: 'var-juice-large' }]);
    const plainWrap = { item_uuid: 'item-wrap', options: [{ modifier_uuid: 'mod-plain', quantity: 1 }] };
    const equalBill = await takeaway('Equal', [plainWrap, plainWrap]);
    till = await floorPage(browser, loopback, WAITER, (p) => p.clock.install());
    const page = till.page;
    const region = await openBillPage(page, 'Paying');
    await region.getByRole('heading', { name: 'Takeaway: Paying' }).waitFor();
    expect(await region.locator('.line .name').allInnerTexts()).toEqual(['Chips', 'Juice Large']);
    expect(await totalsLabels(region)).not.toContain('Subtotal');
    expect(await page.getByRole('region', { name: 'Printed bill' }).count()).toBe(0);

    await region.getByRole('button', { name: 'Print bill' }).click();
    const paper = page.getByRole('region', { name: 'Printed bill' });
    await expect.poll(() => paper.textContent()).toMatch(/Chips/);
    await expect.poll(() => region.locator('.head p').innerText()).toMatch(/Bill printed \d\d:\d\d/);
    await region.getByRole('button', { name: 'Print bill' }).click();
    await expect.poll(() => till!.sent('print_bill').length).toBe(2);
    expect(till.sent('print_bill').map((call) => call.args.guests)).toEqual([null, null]);
    await paper.waitFor();

    const pay = payScreen(page);
    await region.getByRole('button', { name: 'Pay KES 500' }).click();
    await pay.getByText('Takeaway: Paying').waitFor();
    await pay.getByRole('button', { name: 'Back to bill' }).waitFor();
    expect(till.sent('hold_tab_for_payment')).toHaveLength(1);
    const renewals = () => till!.sent('renew_tab_hold').length;
    // The screen's timer runs from its start: one renewal in every two minutes on the pay page.
    await page.clock.runFor(120_000);
    await expect.poll(renewals).toBe(1);
    await page.clock.runFor(120_000);
    await expect.poll(renewals).toBe(2);

    await page.keyboard.press('Escape');
    await region.waitFor();
    await expect.poll(() => till!.sent('release_tab_hold').length).toBe(1);
    await page.clock.runFor(240_000);
    expect(renewals()).toBe(2);

    await region.getByRole('button', { name: 'Pay KES 500' }).click();
    await payCash(page, '500');
    await pay.locator('.btn-pay').click();
    await page.getByRole('dialog', { name: / complete$/ }).waitFor();
    expect(till.sent('pay_tab').at(-1)?.args).toMatchObject({ approvals: [], ageConfirmed: false, depositExtra: null });
    await page.getByRole('button', { name: /^New / }).click();
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();
    const list = page.getByRole('region', { name: 'Takeaway and delivery' });
    await expect.poll(() => list.locator('.bill-line', { hasText: 'Paying' }).count()).toBe(0);

    // KES 10 in 3 equal parts, chosen on the split page the bill page opens.
    const equal = await openBillPage(page, 'Equal');
    await equal.getByRole('button', { name: 'Split' }).click();
    const split = page.locator('.split-page');
    await split.getByRole('heading', { name: 'Split Takeaway: Equal' }).waitFor();
    await split.getByRole('tab', { name: 'Equally' }).click();
    const pad = split.getByRole('group', { name: 'Number pad' });
    await pad.getByRole('button', { name: 'Delete last digit' }).click();
    await pad.getByRole('button', { name: '3', exact: true }).click();
    await expect.poll(() => split.locator('.shares li').allInnerTexts()).toEqual([
      expect.stringMatching(/Guest 1\s+KES 3\.34/),
      expect.stringMatching(/Guest 2\s+KES 3\.33/),
      expect.stringMatching(/Guest 3\s+KES 3\.33/),
    ]);
    await split.getByRole('button', { name: 'Pay in 3 parts' }).click();
    for (const n of [1, 2, 3]) await pay.getByText(`Guest ${n} of 3`).waitFor();
    expect(till.sent('hold_tab_for_payment').at(-1)?.args.saleUuid).toBe(equalBill.summary.sale_uuid);
    await page.keyboard.press('Escape');
    await equal.waitFor();
    const shares = equal.getByRole('list', { name: "Each guest's share" });
    await expect.poll(() => shares.locator('li').allInnerTexts()).toEqual([
      expect.stringMatching(/^Guest 1 of 3\s+KES 3\.34$/),
      expect.stringMatching(/^Guest 2 of 3\s+KES 3\.33$/),
      expect.stringMatching(/^Guest 3 of 3\s+KES 3\.33$/),
    ]);
    expect(await totalsLabels(equal)).not.toContain('Subtotal');
    await equal.getByRole('button', { name: 'Print bill' }).click();
    await expect.poll(() => till!.sent('print_bill').length).toBe(3);
    expect(till.sent('print_bill').at(-1)?.args.guests).toBe(3);
  });

  test('deposits: one covering the bill closes with it; one above it is kept or refunded before completing', async () => {
    const covered = await seat('res-covers', 'table-10');
    await addDishes(covered.summary.sale_uuid, [{ item_uuid: 'item-chips' }], managerSession);
    const over = await seat('res-over', 'table-11');
    await addDishes(over.summary.sale_uuid, [{ item_uuid: 'item-chips' }], managerSession);
    till = await floorPage(browser, loopback, MANAGER);
    const page = till.page;
    const pay = payScreen(page);

    let region = await openTableBill(page, 'T10');
    expect(await region.getByRole('list', { name: 'Deposit' }).locator('li > span:first-child').allInnerTexts()).toEqual([
      'Deposit',
      'Left to pay',
    ]);
    await region.getByRole('button', { name: 'Close with the Deposit' }).click();
    await pay.getByText('The Deposit covers the bill').waitFor();
    await pay.locator('.btn-pay').click();
    await page.getByRole('dialog', { name: / complete$/ }).waitFor();
    await page.getByRole('button', { name: /^New / }).click();
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();

    region = await openTableBill(page, 'T11');
    expect(await region.getByRole('list', { name: 'Deposit' }).innerText()).toMatch(/Deposit left over\s+KES 300/);
    await region.getByRole('button', { name: 'Close with the Deposit' }).click();
    await pay.getByText('Deposit left over: KES 300').waitFor();
    const complete = pay.locator('.btn-pay');
    expect(await complete.isDisabled()).toBe(true);
    await pay.getByRole('radio', { name: 'Refund to the guest' }).click();
    await pay.getByRole('radio', { name: 'Keep' }).click();
    await complete.click();
    await page.getByRole('dialog', { name: / complete$/ }).waitFor();
    expect(till.sent('pay_tab').at(-1)?.args).toMatchObject({ depositExtra: 'keep' });
  });

  test('the birthday treat: no button without the right; with it the treat lands in the totals', async () => {
    const treated = await seat('res-treat', 'table-12');
    await addDishes(treated.summary.sale_uuid, [{ item_uuid: 'item-chips' }], managerSession);
    till = await floorPage(browser, loopback, WAITER);
    const page = till.page;
    let region = await openTableBill(page, 'T12');
    await region.getByRole('button', { name: 'Print bill' }).waitFor();
    expect(await region.getByRole('button', { name: /^Birthday treat/ }).count()).toBe(0);
    await region.getByRole('button', { name: 'Order' }).click();
    await page.getByRole('button', { name: 'Floor' }).click();
    await page.getByRole('button', { name: 'Sign out' }).click();
    await signInOnFloor(page, loopback, MANAGER);

    region = await openTableBill(page, 'T12');
    await region.getByRole('button', { name: 'Birthday treat: 10% off' }).click();
    await expect.poll(() => totalsLabels(region)).toContain('Birthday treat: 10% off');
    expect(await region.getByRole('button', { name: /^Birthday treat/ }).count()).toBe(0);
    expect(till.sent('apply_birthday_treat').at(-1)?.args).toMatchObject({ grantUuid: 'grant-amina' });
  });
});

describe('the kitchen tickets page', () => {
  test('a ticket given up on the floor: dismissing asks a manager, "Print again" prints it once its printer answers; a bill\'s tickets', async () => {
    const bill = await takeaway('Grill', [{ item_uuid: 'item-burger', seat: 1 }, { item_uuid: 'item-burger', seat: 2 }]);
    await takeaway('Unsent', [{ item_uuid: 'item-chips' }]);
    await loopback.driver.invoke('send_tab', { session: waiterSession, saleUuid: bill.summary.sale_uuid, course: null });
    // The print worker tries twice more, five seconds apart, then gives up.
    await expect
      .poll(async () => (await loopback.driver.invoke<{ tickets_not_printed: unknown[] }>('restaurant_view')).tickets_not_printed.length, {
        timeout: 20_000,
        interval: 500,
      })
      .toBe(1);

    till = await floorPage(browser, loopback, WAITER);
    const page = till.page;
    await page.getByRole('button', { name: 'Tickets not printed: 1' }).click();
    const tickets = page.getByRole('dialog', { name: 'Kitchen tickets' });
    await tickets.waitFor();
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();
    expect(await tickets.locator('h3').allInnerTexts()).toEqual(['Not printed']);
    const entry = tickets.locator('li', { hasText: 'Grill · Takeaway: Grill' });
    expect(await entry.locator('.second').innerText()).toMatch(/^Order · ticket \d+ · Not printed: the printer cannot be reached/);
    const number = (await entry.locator('.second').innerText()).match(/ticket (\d+)/)![1];
    await expect.poll(() => tickets.getByRole('region', { name: `Ticket ${number}` }).textContent()).toMatch(/Burger/);

    await entry.getByRole('button', { name: 'Dismiss' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText('Dismiss the Grill ticket for Takeaway: Grill.', { exact: true }).waitFor();
    const views = till.sent('restaurant_view').length;
    await approval.getByRole('button', { name: 'Close' }).click();
    await approval.waitFor({ state: 'detached' });
    await expect.poll(() => till!.sent('restaurant_view').length).toBeGreaterThan(views);
    expect(till.sent('dismiss_ticket')).toHaveLength(0);

    await startGrill();
    await entry.getByRole('button', { name: 'Print again' }).click();
    await tickets.getByText('Every ticket printed.').waitFor();
    expect(till.sent('retry_ticket')).toHaveLength(1);
    expect(Buffer.concat(printed).length).toBeGreaterThan(0);

    expect(await tickets.locator('h3').allInnerTexts()).toEqual(['Not printed']);

    await tickets.getByRole('button', { name: 'Close' }).click();
    await tickets.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /^Tickets not printed/ }).waitFor({ state: 'detached' });
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();

    // One burger taken off: a VOID ticket, printed now that the Grill answers.
    await loopback.driver.invoke('void_tab_line', {
      session: managerSession,
      saleUuid: bill.summary.sale_uuid,
      lineUuid: (await loopback.driver.invoke<TillBill>('tab', { session: waiterSession, saleUuid: bill.summary.sale_uuid })).lines[1].uuid,
      reason: 'Wrong dish',
      approval: null,
    });
    const billTickets = await openMenuTickets(page, 'Grill');
    const ofBill = billTickets.locator('section', { has: page.getByRole('heading', { name: 'Takeaway: Grill' }) }).locator('li');
    await expect.poll(() => ofBill.locator('.first').allInnerTexts()).toEqual([`Grill · Order ${number}`, expect.stringMatching(/^Grill · VOID \d+$/)]);
    expect(await ofBill.nth(1).getByRole('button', { name: 'Reprint' }).count()).toBe(0);
    await ofBill.nth(0).getByRole('button', { name: 'Reprint' }).click();
    await expect.poll(() => ofBill.locator('.first').allInnerTexts()).toEqual([
      `Grill · Order ${number}`,
      expect.stringMatching(/^Grill · VOID \d+$/),
      expect.stringMatching(/^Grill · Reprint \d+$/),
    ]);
    expect(till.sent('reprint_ticket').map((call) => call.args.ticketUuid)).toHaveLength(1);
    await billTickets.getByRole('button', { name: 'Close' }).click();
    await billTickets.waitFor({ state: 'detached' });
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: 'Takeaway: Grill' }).waitFor();

    await page.getByRole('button', { name: 'Floor' }).click();
    const unsent = await openMenuTickets(page, 'Unsent');
    await unsent.getByText('Nothing sent yet.').waitFor();
    expect(await unsent.locator('h3').allInnerTexts()).toEqual(['Not printed', 'Takeaway: Unsent']);
  });
});

// Turns shared bills on for good, so it runs last.
describe('a shared bill', () => {
  test('held for payment on another device: "Being paid on Till 2." and no pay page', async () => {
    const bill = await takeaway('Held', [{ item_uuid: 'item-chips' }]);
    const scenario = billScenario(`127.0.0.1:${grillPort}`);
    await shareBills(loopback, scenario);
    const hold = `/api/v1/pos/tabs/${bill.summary.sale_uuid}/payment-hold`;
    await loopback.scenario({
      ...scenario,
      answers: [
        {
          method: 'POST',
          path: hold,
          status: 409,
          body: { error_code: 'tab_payment_in_progress', message: 'the bill is being paid on another device', holder: 'Till 2' },
        },
      ],
    });
    till = await floorPage(browser, loopback, WAITER);
    const page = till.page;
    const region = await openBillPage(page, 'Held');
    await region.getByRole('button', { name: 'Pay KES 200' }).click();
    await page.getByText('Being paid on Till 2.').waitFor();
    expect(await payScreen(page).count()).toBe(0);
    await region.getByRole('button', { name: 'Pay KES 200' }).waitFor();
    expect((await loopback.requests(hold)).map((request) => request.method)).toEqual(['POST']);
  });

  test('Escape from a held payment lets the hold go; a hold whose copy has one more dish shows the bill again', async () => {
    const kept = await takeaway('Kept', [{ item_uuid: 'item-chips' }]);
    const changed = await takeaway('Changed', [{ item_uuid: 'item-chips' }]);
    // Both bills reach the back office, so its copies count.
    await loopback.driver.invoke('sync_now');
    const holdOf = (bill: OpenedBill) => `/api/v1/pos/tabs/${bill.summary.sale_uuid}/payment-hold`;
    const granted = async (bill: OpenedBill, extra: Record<string, unknown>[]) => ({
      method: 'POST',
      path: holdOf(bill),
      body: { data: { expires_at: '2099-01-01T00:00:00Z', bill: await backOfficeCopy(bill, extra) } },
    });
    await loopback.scenario({
      ...billScenario(`127.0.0.1:${grillPort}`),
      answers: [
        await granted(kept, []),
        await granted(changed, [
          { uuid: 'line-other-till', catalogue_item_uuid: 'item-chips', name: 'Chips', quantity: '1', unit_price_cents: 20000, charged_cents: 20000 },
        ]),
        { method: 'DELETE', path: holdOf(kept), body: {} },
        { method: 'DELETE', path: holdOf(changed), body: {} },
      ],
    });
    till = await floorPage(browser, loopback, WAITER);
    const page = till.page;

    let region = await openBillPage(page, 'Kept');
    await region.getByRole('button', { name: 'Pay KES 200' }).click();
    await payScreen(page).getByText('Takeaway: Kept').waitFor();
    await page.keyboard.press('Escape');
    await region.waitFor();
    await expect.poll(async () => (await loopback.requests(holdOf(kept))).map((request) => request.method)).toEqual(['POST', 'DELETE']);

    await region.getByRole('button', { name: 'Order' }).click();
    await page.getByRole('button', { name: 'Floor' }).click();
    region = await openBillPage(page, 'Changed');
    await region.getByRole('button', { name: 'Pay KES 200' }).click();
    await page.getByText('Takeaway: Changed changed on another device. Check the bill.').waitFor();
    await expect.poll(() => region.locator('.line .name').allInnerTexts()).toEqual(['Chips', 'Chips']);
    expect(await payScreen(page).count()).toBe(0);
    await region.getByRole('button', { name: 'Pay KES 400' }).waitFor();
  });
});

interface TillBill {
  tab_version: number;
  summary: { receipt_number: string };
  lines: { uuid: string; item_uuid: string | null; name: string; quantity: string; unit_price_cents: number; charged_cents: number }[];
}

/** The back office's copy of a bill of this till's waiter, with `extra` lines added elsewhere. */
async function backOfficeCopy(bill: OpenedBill, extra: Record<string, unknown>[]) {
  const view = await loopback.driver.invoke<TillBill>('tab', { session: waiterSession, saleUuid: bill.summary.sale_uuid });
  return {
    sale_uuid: bill.summary.sale_uuid,
    status: 'in_progress',
    tab_version: view.tab_version + 1,
    order_type: 'takeaway',
    tab_name: bill.summary.place.replace(/^Takeaway: /, ''),
    receipt_number: view.summary.receipt_number,
    waiter_user_uuid: WAITER.uuid,
    lines: [
      ...view.lines.map((line) => ({
        uuid: line.uuid,
        catalogue_item_uuid: line.item_uuid,
        name: line.name,
        quantity: line.quantity,
        unit_price_cents: line.unit_price_cents,
        charged_cents: line.charged_cents,
      })),
      ...extra,
    ],
    tickets: [],
  };
}
