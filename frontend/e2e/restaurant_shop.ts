// A restaurant on the demo back office for the restaurant screen's browser tests, and a page signed in on it.
//
// Bills not shared (until `shareBills`); two floor plans: "Main hall" of 60 tables (T1 with 4 seats, T2 with 2, T3 with 6 booked
// tonight at 19:00 for Njeri, who is allergic to nuts, T8 booked at 20:00 for Amani with a beer tasting, the
// rest of 4) and "Terrace" of 6 (P1 to P6); menu sections "Food" (with the sub-section "Mains") and "Drinks"; a
// wrap of KES 5 with a sauce to choose (1/1: chilli +0.50, plain), extras of up to two (0/2), a group of none
// (0/0) and toppings without a limit (0/null); a juice with a KES 3 large variant; a beer for adults; a burger
// made at the Grill (printing to a loopback printer), a juice and beer shown on the Bar's screen, chips that no
// station makes; a waiter without rights, a manager with every right, a delivery rider; Baraka waiting for a
// table.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { DEMO_STAFF, signIn, startLoopback, type Loopback, type Scenario, type TillDriver } from './loopback';
import { tillContext } from './loopback/till_context';
import { typePin, type Member } from './sale_shop';
import { recordCalls, type SentCall } from './shift_till';

export const WAITER: Member = { uuid: 'staff-waiter', name: 'Otieno', pin: '1357' };
export const MANAGER: Member = DEMO_STAFF.manager;
export const RIDER = { uuid: 'staff-rider', name: 'Kiprono' };

const MANAGER_RIGHTS = [
  'tenant.points.award',
  'tenant.pos.sent_lines.void',
  'tenant.pos.tabs.left_unpaid',
  'tenant.pos.tables.transfer',
  'tenant.reservations.manage',
  'tenant.pos.shifts.manage',
  'tenant.pos.shifts.view',
];

/** Today's date on the branch's clock (Nairobi, three hours ahead of UTC all year). */
export function nairobiDate(at = Date.now()): string {
  return new Date(at + 3 * 3600_000).toISOString().slice(0, 10);
}

function table(uuid: string, plan: string, name: string, seats: number, index: number) {
  return {
    uuid,
    floor_plan_uuid: plan,
    name,
    seats,
    shape: index % 3 === 1 ? 'round' : 'square',
    x: 10 + (index % 10) * 78,
    y: 10 + Math.floor(index / 10) * 98,
    width: 70,
    height: 70,
    is_active: true,
  };
}

function item(uuid: string, name: string, cents: number, category: string, more: Record<string, unknown> = {}) {
  return { uuid, name, kind: 'product', price_cents: cents, category_uuid: category, is_active: true, ...more };
}

const BRANCH = { uuid: 'demo-branch', name: 'Westlands', code: 'WL', is_hq: true, shared_bills: false, noshow_grace_minutes: 1440 };

export function restaurantScenario(grillPrinter: string): Scenario {
  const now = Date.now();
  const hall = Array.from({ length: 60 }, (_, i) =>
    table(`table-${i + 1}`, 'plan-hall', `T${i + 1}`, [4, 2, 6][i] ?? 4, i),
  );
  const terrace = Array.from({ length: 6 }, (_, i) => table(`patio-${i + 1}`, 'plan-terrace', `P${i + 1}`, 2, i));
  const grill = { kitchen_station_uuid: 'station-grill', kitchen_station_name: 'Grill' };
  const bar = { kitchen_station_uuid: 'station-bar', kitchen_station_name: 'Bar' };
  return {
    branch: {
      staff: [
        { uuid: WAITER.uuid, name: WAITER.name, pin: WAITER.pin, role: 'waiter', permissions: ['tenant.points.award'] },
        { uuid: MANAGER.uuid, name: MANAGER.name, pin: MANAGER.pin, role: 'manager', permissions: MANAGER_RIGHTS },
        { uuid: RIDER.uuid, name: RIDER.name, role: 'cashier', job_role: 'delivery_rider', permissions: [] },
      ],
      items: [
        item('item-wrap', 'Wrap', 500, 'cat-mains', {
          modifier_groups: ['group-sauce', 'group-extras', 'group-note', 'group-toppings'].map((uuid, i) => ({
            modifier_group_uuid: uuid,
            sort_order: i,
          })),
        }),
        item('item-burger', 'Burger', 80000, 'cat-mains', grill),
        item('item-chips', 'Chips', 20000, 'cat-food'),
        item('item-juice', 'Juice', 20000, 'cat-drinks', bar),
        item('item-beer', 'Tusker', 35000, 'cat-drinks', { ...bar, age_restricted: true }),
      ],
      entities: {
        tenant_settings: [
          { capabilities: ['tables', 'kitchen_tickets', 'payment_method'], timezone: 'Africa/Nairobi', restaurant: {} },
        ],
        branch: [
          BRANCH,
        ],
        catalogue_category: [
          { uuid: 'cat-food', name: 'Food', position: 0 },
          { uuid: 'cat-mains', name: 'Mains', parent_uuid: 'cat-food', position: 0 },
          { uuid: 'cat-drinks', name: 'Drinks', position: 1 },
        ],
        catalogue_variant: [
          { uuid: 'var-juice-large', catalogue_item_uuid: 'item-juice', name: 'Large', price_cents: 30000, is_active: true },
        ],
        floor_plan: [
          { uuid: 'plan-hall', name: 'Main hall', width: 800, height: 600, sort_order: 0, is_active: true },
          { uuid: 'plan-terrace', name: 'Terrace', width: 800, height: 200, sort_order: 1, is_active: true },
        ],
        dining_table: [...hall, ...terrace],
        kitchen_station: [
          { uuid: 'station-grill', name: 'Grill', printer_connection: 'network', printer_address: grillPrinter, sort_order: 0, is_active: true },
          { uuid: 'station-bar', name: 'Bar', printer_connection: 'network', printer_address: '127.0.0.1:1', ticket_output: 'screen', sort_order: 1, is_active: true },
        ],
        modifier_group: [
          {
            uuid: 'group-sauce', name: 'Sauce', min_select: 1, max_select: 1,
            modifiers: [
              { uuid: 'mod-chilli', name: 'Chilli', price_cents: 50, sort_order: 0 },
              { uuid: 'mod-plain', name: 'Plain', price_cents: 0, sort_order: 1 },
            ],
          },
          {
            uuid: 'group-extras', name: 'Extras', min_select: 0, max_select: 2,
            modifiers: [
              { uuid: 'mod-egg', name: 'Egg', price_cents: 100, sort_order: 0 },
              { uuid: 'mod-cheese', name: 'Cheese', price_cents: 100, sort_order: 1 },
              { uuid: 'mod-avocado', name: 'Avocado', price_cents: 100, sort_order: 2 },
            ],
          },
          { uuid: 'group-note', name: 'Kitchen note', min_select: 0, max_select: 0, modifiers: [] },
          {
            uuid: 'group-toppings', name: 'Toppings', min_select: 0, max_select: null,
            modifiers: [{ uuid: 'mod-onion', name: 'Onion', price_cents: 0, sort_order: 0 }],
          },
        ],
        reservation: [
          {
            uuid: 'res-1', reference: 'R-1001', status: 'confirmed', source: 'phone', local_date: nairobiDate(now),
            local_time: '19:00', starts_at: new Date(now + 3600_000).toISOString().replace(/\.\d+Z$/, 'Z'),
            party_size: 4, guest_name: 'Njeri Kamau', table_uuids: ['table-3'], deposit_paid_cents: 0, allergies: 'nuts',
          },
          {
            uuid: 'res-2', reference: 'R-1002', status: 'confirmed', source: 'phone', local_date: nairobiDate(now),
            local_time: '20:00', starts_at: new Date(now + 2 * 3600_000).toISOString().replace(/\.\d+Z$/, 'Z'),
            party_size: 2, guest_name: 'Amani Wekesa', table_uuids: ['table-8'], deposit_paid_cents: 0,
            package: {
              uuid: 'pkg-1', name: 'Beer tasting', price_per_head_cents: 35000, head_count: 2, total_cents: 70000,
              lines: [{ uuid: 'pkg-line-1', service_uuid: 'item-beer', name: 'Tusker', quantity: 2, unit_price_cents: 35000 }],
            },
          },
        ],
        waitlist_entry: [
          { uuid: 'wl-1', status: 'waiting', source: 'staff', guest_name: 'Baraka', party_size: 2, added_at: new Date(now).toISOString() },
        ],
      },
    },
  };
}

/**
 * The restaurant with a generated shop of `items` as its menu: the generated sections and items instead of the
 * menu's own (the demo back office serves one or the other), so none of the menu's sections, variants or option
 * groups either; the floor, staff, stations and bookings stay.
 */
export function restaurantWithShop(grillPrinter: string, items: number): Scenario {
  const scenario = restaurantScenario(grillPrinter);
  const { items: _menu, entities = {}, ...branch } = scenario.branch ?? {};
  const { catalogue_category: _sections, catalogue_variant: _variants, modifier_group: _groups, ...kept } = entities;
  return { ...scenario, branch: { ...branch, shop: { items }, entities: kept } };
}

/** The till set up on the restaurant (or on `scenario`), with the manager's shift open. */
export async function restaurantTill(
  grillPrinter: string,
  scenario: Scenario = restaurantScenario(grillPrinter),
): Promise<Loopback> {
  const loopback = await startLoopback({ till: 'set_up', scenario });
  const session = await signIn(loopback.driver, MANAGER);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  return loopback;
}

let changeSeq = 100;

/**
 * Hands the till one changed record with its next sync, run at once through the driver; `scenario` is the one
 * the till was set up with, set again since setting one replaces the whole.
 */
async function handChange(loopback: Loopback, scenario: Scenario, entity: string, data: Record<string, unknown>) {
  changeSeq += 1;
  const change = { seq: changeSeq, entity, operation: 'upsert', key: String(data.uuid), data };
  await loopback.scenario({
    ...scenario,
    answers: [{ path: '/api/v1/pos/changes', times: 1, body: { next_since: changeSeq, has_more: false, changes: [change] } }],
  });
  await loopback.driver.invoke('sync_now');
}

/**
 * Hands the scenario's bookings to the till again, dated today: a test that seats them may run on a later day than
 * the one the till was set up on.
 */
export async function bookAgainToday(loopback: Loopback, scenario: Scenario) {
  for (const booking of scenario.branch?.entities?.reservation ?? [])
    await handChange(loopback, scenario, 'reservation', { ...booking, local_date: nairobiDate() });
}

/** Turns shared bills on. */
export function shareBills(loopback: Loopback, scenario: Scenario): Promise<void> {
  return handChange(loopback, scenario, 'branch', { ...BRANCH, shared_bills: true });
}

/** Changes fields of one of the scenario's items. */
export function changeItem(loopback: Loopback, scenario: Scenario, uuid: string, fields: Record<string, unknown>) {
  const record = scenario.branch?.items?.find((each) => each.uuid === uuid);
  if (!record) throw new Error(`the scenario has no item ${uuid}`);
  return handChange(loopback, scenario, 'catalogue_item', { ...record, ...fields });
}

export interface RestaurantPage {
  context: BrowserContext;
  page: Page;
  /** The till commands the page sent, in order, with their arguments. */
  calls: SentCall[];
  sent(cmd: string): SentCall[];
}

/** A fresh page signed in as `member` on the floor plan; `beforeSignIn` may install a clock. */
export async function floorPage(
  browser: Browser,
  loopback: Loopback,
  member: Member,
  beforeSignIn?: (page: Page) => Promise<void>,
): Promise<RestaurantPage> {
  const context = await tillContext(browser, loopback);
  const page = await context.newPage();
  const calls = recordCalls(page);
  await beforeSignIn?.(page);
  await signInOnFloor(page, loopback, member);
  return { context, page, calls, sent: (cmd: string) => calls.filter((call) => call.cmd === cmd) };
}

/** Opens the till's page and signs `member` in, up to the floor plan's tiles. */
export async function signInOnFloor(page: Page, loopback: Loopback, member: Member): Promise<void> {
  await page.goto(loopback.url);
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(member.name) }).click();
  await typePin(page, member.pin);
  await page.getByRole('region', { name: 'Floor plan' }).locator('.table-tile').first().waitFor();
}

/** A bill opened by `session` through the driver, with `dishes` on it. */
export async function openBillWith<Bill extends { summary: { sale_uuid: string } }>(
  driver: TillDriver,
  session: unknown,
  input: Record<string, unknown>,
  dishes: Record<string, unknown>[] = [],
): Promise<Bill> {
  let bill = await driver.invoke<Bill>('open_tab', { session, input });
  if (dishes.length > 0) {
    bill = await driver.invoke<Bill>('add_to_tab', { session, saleUuid: bill.summary.sale_uuid, dishes, ageConfirmed: false });
  }
  return bill;
}

/** The floor plan's tile of table `name`. */
export function tile(page: Page, name: string): Locator {
  return page.locator(`.table-tile[data-table="${name}"]`);
}

/** The bill page's bill, as the guest sees it. */
export function billPage(page: Page): Locator {
  return page.getByRole('region', { name: 'Bill as the guest sees it' });
}

/** From the floor: the takeaway's row, its order page, then its bill page. */
export async function openBillPage(page: Page, name: string): Promise<Locator> {
  await page.getByRole('region', { name: 'Takeaway and delivery' }).locator('.bill-line', { hasText: name }).click();
  await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: `Takeaway: ${name}` }).waitFor();
  await page.getByRole('button', { name: 'Bill', exact: true }).click();
  const region = billPage(page);
  await region.waitFor();
  return region;
}
