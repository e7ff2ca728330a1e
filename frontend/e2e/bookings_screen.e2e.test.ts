// The bookings screen in Chromium against the real till core, on the restaurant of the demo back office with a
// host's day of bookings (bookings_shop.ts): the reservation tiles, counts and actions with the arrival form and
// a refused arrival undone, the waitlist with its form and the held-back "Table ready", seating from the
// screen, walk-ins, and what a waiter without the bookings right sees. The tests share one core and run in order.
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, type Loopback, type Scenario } from './loopback';
import { bookingsScenario } from './bookings_shop';
import { floorPage, MANAGER, restaurantTill, WAITER, type RestaurantPage } from './restaurant_shop';
import { pastMidnightWithin } from './shop_changes';

const MINUTE = 60_000;

let browser: Browser;
let loopback: Loopback;
let scenario: Scenario;
let managerSession: unknown;
let till: RestaurantPage | null = null;
let changeSeq = 1000;

beforeAll(async () => {
  // "Today" on the screen is the calendar day, the bookings' day: the file, one to two minutes long, does not start
  // just before midnight.
  await pastMidnightWithin(3 * MINUTE);
  // Nothing is sent to the kitchen here, so the Grill's printer is never reached.
  scenario = bookingsScenario('127.0.0.1:1');
  loopback = await restaurantTill('127.0.0.1:1', scenario);
  managerSession = await signIn(loopback.driver, MANAGER);
  browser = await launchChromium();
}, 6 * MINUTE);

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

afterEach(async () => {
  await till?.context.close();
  till = null;
});

/** Hands the till changed records with its next sync, run at once through the driver. */
async function handChanges(changes: { entity: string; data: Record<string, unknown>; operation?: string }[]) {
  const records = changes.map(({ entity, data, operation }) => {
    changeSeq += 1;
    return { seq: changeSeq, entity, operation: operation ?? 'upsert', key: String(data.uuid), data };
  });
  await loopback.scenario({
    ...scenario,
    answers: [{ path: '/api/v1/pos/changes', times: 1, body: { next_since: changeSeq, has_more: false, changes: records } }],
  });
  await loopback.driver.invoke('sync_now');
}

/** The bookings screen of a fresh page signed in as `member`. */
async function bookings(member = MANAGER, beforeSignIn?: (page: Page) => Promise<void>): Promise<Locator> {
  till = await floorPage(browser, loopback, member, beforeSignIn);
  await till.page.getByRole('button', { name: /^Reservations/ }).click();
  const screen = till.page.getByRole('dialog', { name: 'Reservations' });
  await screen.waitFor();
  return screen;
}

function dayTab(screen: Locator, name: string) {
  return screen.getByRole('tablist', { name: 'Day' }).getByRole('tab', { name, exact: true });
}

function tileOf(screen: Locator, list: string, guest: string) {
  return screen.getByRole('list', { name: list }).getByRole('listitem').filter({ hasText: ` · ${guest}` });
}

function linesOf(tile: Locator) {
  return tile.locator('.lines p').allInnerTexts();
}

function actionsOf(tile: Locator) {
  return tile.getByRole('button').allInnerTexts();
}

async function typeCount(form: Locator, keys: string[]) {
  const pad = form.getByRole('group', { name: 'Number pad' });
  for (const key of keys) await pad.getByRole('button', { name: key, exact: true }).click();
}

function sent(cmd: string) {
  return till!.sent(cmd);
}

describe('reservations', () => {
  test('tiles, counts and actions; the arrival form; "Did not come"; a refused arrival goes back on its own', async () => {
    const screen = await bookings();
    const page = till!.page;
    const today = "Today's reservations";
    await expect.poll(() => screen.locator('.count').innerText()).toBe('29 guests booked');
    expect(await dayTab(screen, 'Today').getAttribute('aria-selected')).toBe('true');

    const wanjiru = tileOf(screen, today, 'Wanjiru');
    expect(await linesOf(wanjiru)).toEqual([
      '19:00 · Wanjiru',
      '4 guests · Table T3 + T4 · Window',
      'Booked',
      'Birthday',
      'Allergies: nuts',
      'Asked for: High chair',
      'Deposit paid KES 2,000',
      'Birthday treat: Free dessert',
    ]);
    expect(await linesOf(tileOf(screen, today, 'Amani'))).toEqual([
      '20:00 · Amani',
      '2 guests · Table T8',
      'Booked',
      'Deposit not paid: KES 1,500',
      'Beer tasting · 2 guests',
      'KES 700 · KES 350 a guest',
    ]);
    expect(await actionsOf(wanjiru)).toEqual(['Arrived', 'Seat', 'Did not come']);
    expect(await actionsOf(tileOf(screen, today, 'Otieno'))).toEqual(['Seat']);
    for (const guest of ['Musa', 'Zawadi', 'Cancelled party', 'Unpaid party']) {
      expect(await actionsOf(tileOf(screen, today, guest))).toEqual([]);
    }

    await dayTab(screen, 'Tomorrow').click();
    const juma = tileOf(screen, "Tomorrow's reservations", 'Juma');
    // Read again until the switch has drawn the day's tiles.
    await expect.poll(() => linesOf(juma)).toEqual([
      '13:00 · Juma',
      '8 guests · Table T9',
      'Booked',
      'Set lunch · 8 guests',
      'KES 12,000 · KES 1,500 a guest',
      'Final numbers locked',
    ]);
    expect(await actionsOf(juma)).toEqual([]);
    expect(await screen.locator('.count').count()).toBe(0);
    await dayTab(screen, 'Tomorrow').press('ArrowLeft');
    expect(await dayTab(screen, 'Today').getAttribute('aria-selected')).toBe('true');

    // The arrival form: nothing sent for no guests; fewer than booked sends the number.
    await tileOf(screen, today, 'Halima').getByRole('button', { name: 'Arrived' }).click();
    await screen.getByText('Halima · 18:30 · 6 guests').waitFor();
    expect(await screen.locator('output').innerText()).toBe('6');
    await typeCount(screen, ['Delete last digit']);
    await screen.getByRole('button', { name: 'Save arrival' }).click();
    await screen.getByRole('alert').getByText('Type how many guests came.').waitFor();
    await typeCount(screen, ['0']);
    await screen.getByRole('button', { name: 'Save arrival' }).click();
    await screen.getByRole('alert').getByText('Type how many guests came.').waitFor();
    expect(sent('mark_reservation_arrived')).toHaveLength(0);
    await typeCount(screen, ['Delete last digit', '5']);
    await screen.getByRole('button', { name: 'Save arrival' }).click();
    await expect.poll(async () => (await linesOf(tileOf(screen, today, 'Halima')))[2]).toBe('5 of 6 here, not synced yet');
    // More than booked sends none: the whole party.
    await tileOf(screen, today, 'Kip').getByRole('button', { name: 'Arrived' }).click();
    await typeCount(screen, ['Delete last digit', '6']);
    await screen.getByRole('button', { name: 'Save arrival' }).click();
    await expect.poll(async () => (await linesOf(tileOf(screen, today, 'Kip')))[2]).toBe('Here, not synced yet');
    expect(sent('mark_reservation_arrived').map((call) => [call.args.reservationUuid, call.args.arrivedCount])).toEqual([
      ['res-halima', 5],
      ['res-kip', null],
    ]);

    // A reservation that changed meanwhile: the failure shows and the form stays.
    await tileOf(screen, today, 'Achieng').getByRole('button', { name: 'Arrived' }).click();
    await loopback.driver.invoke('mark_reservation_no_show', { session: managerSession, reservationUuid: 'res-achieng' });
    await screen.getByRole('button', { name: 'Save arrival' }).click();
    await screen.getByRole('alert').getByText(/^That reservation is/).waitFor();
    await screen.getByText('Achieng · 17:00 · 2 guests').waitFor();
    await screen.getByRole('button', { name: 'Back' }).click();
    // No longer counted: 29 less Achieng's 2.
    await expect.poll(() => screen.locator('.count').innerText()).toBe('27 guests booked');

    // "Did not come" asks first.
    await wanjiru.getByRole('button', { name: 'Did not come' }).click();
    const ask = page.getByRole('dialog', { name: 'Did not come' });
    await ask.getByText('Mark Wanjiru, 19:00, as not coming?').waitFor();
    await ask.getByRole('button', { name: 'Keep' }).click();
    await ask.waitFor({ state: 'detached' });
    expect(sent('mark_reservation_no_show')).toHaveLength(0);
    await wanjiru.getByRole('button', { name: 'Did not come' }).click();
    await ask.getByRole('button', { name: 'Did not come' }).click();
    await expect.poll(async () => (await linesOf(wanjiru))[2]).toBe('Did not come, not synced yet');
    expect(await actionsOf(wanjiru)).toEqual([]);
    expect(sent('mark_reservation_no_show').map((call) => call.args.reservationUuid)).toEqual(['res-wanjiru']);

    // The back office refuses the arrivals: the till puts its own status back and the screen follows.
    await loopback.scenario({ ...scenario, refuse: [{ type: 'reservation.arrived', message: 'Not at this branch' }] });
    await loopback.driver.invoke('sync_now');
    await expect.poll(async () => (await linesOf(tileOf(screen, today, 'Halima')))[2]).toBe('Confirmed by the guest');
    await expect.poll(async () => (await linesOf(tileOf(screen, today, 'Kip')))[2]).toBe('2 of 5 here');
    expect(await actionsOf(tileOf(screen, today, 'Halima'))).toEqual(['Arrived', 'Seat', 'Did not come']);
  });
});

describe('the waitlist', () => {
  test('list and count, "Table ready" held back until its time, the add form, "Left" and "Remove"', async () => {
    const now = Date.now();
    const party = (uuid: string, name: string, size: number, more: Record<string, unknown>) => ({
      uuid, status: 'waiting', source: 'staff', guest_name: name, party_size: size, ...more,
    });
    await handChanges([
      { entity: 'waitlist_entry', data: party('wl-baraka', 'Baraka', 2, {
        quoted_wait_minutes: 20, area_preference: 'Bar', phone: '0712345678', notes: 'Pram',
        added_at: new Date(now - 12 * MINUTE - 5000).toISOString(),
      }) },
      { entity: 'waitlist_entry', data: party('wl-kamau', 'Kamau', 3, { added_at: new Date(now + 5 * MINUTE).toISOString() }) },
      { entity: 'waitlist_entry', data: party('wl-chebet', 'Chebet', 4, {
        status: 'notified', notify_count: 1, added_at: new Date(now - 30 * MINUTE).toISOString(),
        notified_at: new Date(now - MINUTE).toISOString(),
      }) },
    ]);
    const screen = await bookings(MANAGER, (p) => p.clock.install());
    const page = till!.page;
    await dayTab(screen, 'Waitlist').click();
    await expect.poll(() => screen.locator('.count').innerText()).toBe('3 waiting · 9 guests · 1 seated');
    const list = screen.getByRole('list', { name: 'Waitlist' });
    // In the order the till keeps them: by the time each was added.
    await expect.poll(() => list.getByRole('listitem').locator('.lines p:first-child').allInnerTexts()).toEqual([
      expect.stringMatching(/ · Chebet$/),
      expect.stringMatching(/ · Baraka$/),
      expect.stringMatching(/ · Kamau$/),
    ]);
    const baraka = tileOf(screen, 'Waitlist', 'Baraka');
    expect((await linesOf(baraka)).slice(1)).toEqual([
      '2 guests · Waiting 12 min · Quoted 20 min · Bar',
      'Waiting',
      '0712345678',
      'Notes: Pram',
    ]);
    expect((await linesOf(tileOf(screen, 'Waitlist', 'Kamau')))[1]).toBe('3 guests · Waiting 0 min');
    expect(await actionsOf(baraka)).toEqual(['Table ready', 'Seat', 'Left', 'Remove']);

    // Chebet was told a minute ago: the next notice may go two minutes after that, and the button comes back
    // 20 ms later by itself.
    const chebet = tileOf(screen, 'Waitlist', 'Chebet');
    const ready = chebet.getByRole('button', { name: 'Table ready' });
    expect((await linesOf(chebet))[2]).toMatch(/^Table ready, told at \d\d:\d\d$/);
    expect(await ready.isDisabled()).toBe(true);
    const view = await loopback.driver.invoke<{ entries: { uuid: string; next_notice_at: number | null }[] }>('waitlist_view');
    const nextNotice = view.entries.find((entry) => entry.uuid === 'wl-chebet')!.next_notice_at!;
    await page.clock.pauseAt(nextNotice - 1000);
    await page.clock.runFor(1019);
    expect(await ready.isDisabled()).toBe(true);
    await page.clock.runFor(2);
    await expect.poll(() => ready.isEnabled()).toBe(true);
    await page.clock.resume();
    // Told now, and the notice not sent yet: held while it waits.
    const barakaReady = baraka.getByRole('button', { name: 'Table ready' });
    await barakaReady.click();
    await expect.poll(() => linesOf(baraka)).toContain('Table ready already sent');
    expect(await barakaReady.isDisabled()).toBe(true);
    expect(sent('notify_waitlist_entry').map((call) => call.args.waitlistEntryUuid)).toEqual(['wl-baraka']);

    // The add form checks in order and sends nothing until all pass.
    await screen.getByRole('button', { name: 'Add to waitlist' }).click();
    const form = screen.getByRole('group', { name: 'Add to the waitlist' });
    expect(await form.locator('output').innerText()).toBe('2');
    const add = form.getByRole('button', { name: 'Add to waitlist' });
    await typeCount(form, ['Delete last digit']);
    await add.click();
    await form.getByRole('alert').getByText('Type how many guests are waiting.').waitFor();
    await typeCount(form, ['3']);
    await form.getByRole('textbox', { name: 'Name' }).fill('   ');
    await add.click();
    await form.getByRole('alert').getByText("Type the guest's name or phone.").waitFor();
    await form.getByRole('textbox', { name: 'Name' }).fill(' Nyambura ');
    await form.getByRole('textbox', { name: 'Quoted wait, minutes' }).fill('601');
    await add.click();
    await form.getByRole('alert').getByText('Type a wait of up to 600 minutes.').waitFor();
    expect(sent('add_to_waitlist')).toHaveLength(0);
    await form.getByRole('textbox', { name: 'Quoted wait, minutes' }).fill('600');
    await add.click();
    const nyambura = tileOf(screen, 'Waitlist', 'Nyambura');
    await expect.poll(async () => (await linesOf(nyambura)).slice(1)).toEqual([
      '3 guests · Waiting 0 min · Quoted 600 min',
      'Waiting, not synced yet',
    ]);
    expect(sent('add_to_waitlist').map((call) => call.args.input)).toEqual([
      { party_size: 3, name: 'Nyambura', phone: null, quoted_wait_minutes: 600, area_preference: null, notes: null },
    ]);

    // Shown again, the form starts empty, also after leaving the tab.
    await screen.getByRole('button', { name: 'Add to waitlist' }).click();
    expect(await form.getByRole('textbox', { name: 'Name' }).inputValue()).toBe('');
    await form.getByRole('textbox', { name: 'Name' }).fill('Someone');
    await typeCount(form, ['5']);
    await dayTab(screen, 'Today').click();
    await dayTab(screen, 'Waitlist').click();
    expect(await form.getByRole('textbox', { name: 'Name' }).inputValue()).toBe('');
    expect(await form.locator('output').innerText()).toBe('2');
    await form.getByRole('button', { name: 'Back' }).click();

    // "Remove" asks, "Left" does not.
    await tileOf(screen, 'Waitlist', 'Kamau').getByRole('button', { name: 'Remove' }).click();
    const ask = page.getByRole('dialog', { name: 'Remove from the waitlist' });
    await ask.getByText('Take Kamau, 3 guests, off the waitlist?').waitFor();
    await ask.getByRole('button', { name: 'Keep' }).click();
    await ask.waitFor({ state: 'detached' });
    expect(sent('remove_from_waitlist')).toHaveLength(0);
    await tileOf(screen, 'Waitlist', 'Kamau').getByRole('button', { name: 'Remove' }).click();
    await ask.getByRole('button', { name: 'Remove' }).click();
    await tileOf(screen, 'Waitlist', 'Kamau').waitFor({ state: 'detached' });
    await baraka.getByRole('button', { name: 'Left' }).click();
    await baraka.waitFor({ state: 'detached' });
    expect(sent('remove_from_waitlist').map((call) => [call.args.waitlistEntryUuid, call.args.reason])).toEqual([
      ['wl-kamau', 'removed'],
      ['wl-baraka', 'left'],
    ]);
    await expect.poll(() => screen.locator('.count').innerText()).toBe('2 waiting · 7 guests · 1 seated');
  });
});

describe('seating from the screen', () => {
  test('a booking opens the form at its free table and asks the age question; a waiting party needs a table', async () => {
    const screen = await bookings();
    const page = till!.page;
    await tileOf(screen, "Today's reservations", 'Amani').getByRole('button', { name: 'Seat' }).click();
    const form = page.getByRole('dialog', { name: 'Table T8' });
    const seat = form.getByRole('button', { name: 'Seat Amani' });
    await seat.click();
    const ask = page.getByRole('dialog', { name: 'Customer is 18 or older?' });
    await ask.getByText('Beer tasting').waitFor();
    await ask.getByRole('button', { name: 'No' }).click();
    await ask.waitFor({ state: 'detached' });
    await expect.poll(() => seat.isEnabled()).toBe(true);
    await seat.click();
    await ask.getByRole('button', { name: 'Yes' }).click();
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: 'Table T8' }).waitFor();
    expect(sent('seat_reservation').map((call) => call.args.input)).toEqual([
      expect.objectContaining({ reservation_uuid: 'res-amani', dining_table_uuid: 'table-8', age_confirmed: false }),
      expect.objectContaining({ reservation_uuid: 'res-amani', dining_table_uuid: 'table-8', age_confirmed: false }),
      expect.objectContaining({ reservation_uuid: 'res-amani', dining_table_uuid: 'table-8', age_confirmed: true }),
    ]);

    await page.getByRole('button', { name: 'Floor' }).click();
    await page.getByRole('button', { name: /^Reservations/ }).click();
    await dayTab(screen, 'Waitlist').click();
    await tileOf(screen, 'Waitlist', 'Nyambura').getByRole('button', { name: 'Seat' }).click();
    const seating = page.getByRole('dialog', { name: 'Seat Nyambura' });
    await seating.getByRole('button', { name: 'Seat Nyambura' }).click();
    await seating.getByRole('alert').getByText('Choose a table.').waitFor();
    expect(sent('seat_waitlist_entry')).toHaveLength(0);
    await seating.getByRole('radiogroup', { name: 'Table' }).getByRole('radio', { name: 'T12', exact: true }).click();
    await seating.getByRole('button', { name: 'Seat Nyambura' }).click();
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: 'Table T12' }).waitFor();
    expect(sent('seat_waitlist_entry').map((call) => call.args.input)).toEqual([
      expect.objectContaining({ waitlist_entry_uuid: expect.any(String), dining_table_uuid: 'table-12' }),
    ]);
  });
});

describe('walk-ins', () => {
  test('free tables only; "Open bill" needs one; a refusal keeps what was typed; "Add to the list" goes back to "Today"', async () => {
    const screen = await bookings();
    const page = till!.page;
    await dayTab(screen, 'Waitlist').click();
    await screen.getByRole('button', { name: 'Walk-in' }).click();
    const walkIn = page.getByRole('dialog', { name: 'Walk-in' });
    const chips = walkIn.getByRole('radiogroup', { name: 'Table' }).getByRole('radio');
    const floor = await loopback.driver.invoke<{ floor_plans: { tables: { name: string; tab: unknown }[] }[] }>('restaurant_view');
    const free = floor.floor_plans.flatMap((plan) => plan.tables.filter((t) => t.tab === null).map((t) => t.name));
    expect(await chips.allInnerTexts()).toEqual(['Later', ...free]);
    expect(free).not.toContain('T8');
    expect(await chips.first().getAttribute('aria-checked')).toBe('true');

    await walkIn.getByRole('button', { name: 'Open bill' }).click();
    await walkIn.getByRole('alert').getByText('Choose a table.').waitFor();
    expect(sent('record_walk_in')).toHaveLength(0);

    await walkIn.getByRole('textbox', { name: 'Name' }).fill('Wambui');
    await walkIn.getByRole('textbox', { name: 'Allergies' }).fill(' shellfish ');
    // The 2 it opens with gives way to the first key.
    await typeCount(walkIn, ['2', '5', '0']);
    await walkIn.getByRole('button', { name: 'Add to the list' }).click();
    await walkIn.getByRole('alert').waitFor();
    expect(await walkIn.getByRole('textbox', { name: 'Name' }).inputValue()).toBe('Wambui');
    expect(await walkIn.locator('output').innerText()).toBe('250');

    await typeCount(walkIn, ['Delete last digit', 'Delete last digit']);
    await walkIn.getByRole('button', { name: 'Add to the list' }).click();
    await walkIn.waitFor({ state: 'detached' });
    await screen.waitFor();
    expect(await dayTab(screen, 'Today').getAttribute('aria-selected')).toBe('true');
    await tileOf(screen, "Today's reservations", 'Wambui').waitFor();
    expect(sent('record_walk_in').map((call) => call.args.input)).toEqual([
      { party_size: 250, name: 'Wambui', phone: null, dining_table_uuid: null, allergies: 'shellfish', open_bill: false },
      { party_size: 2, name: 'Wambui', phone: null, dining_table_uuid: null, allergies: 'shellfish', open_bill: false },
    ]);

    // A second press while the first is recorded does nothing.
    await screen.getByRole('button', { name: 'Walk-in' }).click();
    await walkIn.getByRole('radio', { name: 'T11', exact: true }).click();
    expect(await walkIn.getByRole('radio', { name: 'T11', exact: true }).getAttribute('tabindex')).toBe('0');
    await walkIn.getByRole('button', { name: 'Open bill' }).evaluate((button: HTMLButtonElement) => {
      button.click();
      button.click();
    });
    await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: 'Table T11' }).waitFor();
    expect(sent('record_walk_in')).toHaveLength(3);
    expect(sent('record_walk_in')[2].args.input).toMatchObject({ party_size: 2, dining_table_uuid: 'table-11', open_bill: true });
  });
});

describe('without the bookings right', () => {
  test('a waiter sees the lists and counts but no action; tomorrow emptied reads "No reservations tomorrow"', async () => {
    const screen = await bookings(WAITER);
    await expect.poll(() => screen.locator('.count').innerText()).toMatch(/ booked$/);
    await tileOf(screen, "Today's reservations", 'Halima').waitFor();
    expect(await screen.getByRole('list').getByRole('button').count()).toBe(0);
    expect(await screen.locator('footer').getByRole('button').allInnerTexts()).toEqual(['Close']);
    await dayTab(screen, 'Waitlist').click();
    await expect.poll(() => screen.locator('.count').innerText()).toMatch(/ waiting · /);
    await screen.getByRole('list', { name: 'Waitlist' }).waitFor();
    expect(await screen.getByRole('list').getByRole('button').count()).toBe(0);
    expect(await screen.locator('footer').getByRole('button').allInnerTexts()).toEqual(['Close']);

    await dayTab(screen, 'Tomorrow').click();
    await tileOf(screen, "Tomorrow's reservations", 'Juma').waitFor();
    await handChanges([{ entity: 'reservation', operation: 'delete', data: { uuid: 'res-juma' } }]);
    await screen.getByText('No reservations tomorrow').waitFor();
    await screen.getByRole('button', { name: 'Close' }).first().click();
    await screen.waitFor({ state: 'detached' });
  });
});
