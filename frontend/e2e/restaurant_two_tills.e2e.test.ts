// Shared bills between two real tills in Chromium: the page works on the first till while a second till, on its
// own headless driver, holds and changes the same bills; the demo back office keeps the bills (shared_bills) and
// both tills meet them only through real sync passes: paying, a void the other till overtook and dishes added
// after it paid. The restaurant of restaurant_shop.ts with bills shared from the start; bills are opened, voided
// and added to on the page's till through its driver.
import type { Browser, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, type Loopback, type Scenario } from './loopback';
import {
  billPage,
  floorPage,
  MANAGER,
  openBillPage,
  restaurantScenario,
  restaurantTill,
  WAITER,
  type RestaurantPage,
} from './restaurant_shop';
import { typePin } from './sale_shop';
import { officeBill, startSecondTill, syncBoth, type SecondTill, type Session, type TillBill } from './second_till';

let browser: Browser;
let loopback: Loopback;
let other: SecondTill;
let waiterSession: Session;
let otherWaiter: Session;
let till: RestaurantPage | null = null;

function sharedScenario(): Scenario {
  const scenario = restaurantScenario('127.0.0.1:1');
  const entities = scenario.branch!.entities!;
  entities.branch = entities.branch!.map((branch) => ({ ...branch, shared_bills: true }));
  return { ...scenario, shared_bills: {} };
}

beforeAll(async () => {
  loopback = await restaurantTill('127.0.0.1:1', sharedScenario());
  waiterSession = await signIn(loopback.driver, WAITER);
  other = await startSecondTill(loopback);
  otherWaiter = await other.signIn(WAITER);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await other?.stop();
  await loopback?.stop();
});

afterEach(async () => {
  await till?.context.close();
  till = null;
});

/** A takeaway of chips opened on the page's till. */
async function takeaway(name: string): Promise<string> {
  const bill = await loopback.driver.invoke<TillBill>('open_tab', {
    session: waiterSession,
    input: { order_type: 'takeaway', tab_name: name },
  });
  const sale = bill.summary.sale_uuid;
  await loopback.driver.invoke('add_to_tab', { session: waiterSession, saleUuid: sale, dishes: [{ item_uuid: 'item-chips' }], ageConfirmed: false });
  return sale;
}

function payScreen(page: Page) {
  return page.getByRole('dialog', { name: 'Pay' });
}

async function backToFloor(page: Page, region: Locator): Promise<void> {
  await region.getByRole('button', { name: 'Order' }).click();
  await page.getByRole('button', { name: 'Floor' }).click();
  await page.getByRole('region', { name: 'Floor plan' }).waitFor();
}

/** Waits for a notice and checks that it stands clear of the bill page's buttons, which stay usable under it. */
async function readNotice(page: Page, region: Locator, text: string): Promise<void> {
  const notice = page.locator('.notices .notice', { hasText: text });
  await notice.waitFor();
  const bar = region.locator('.action-bar');
  const overlap = async () => {
    const [a, b] = await Promise.all([notice.boundingBox(), bar.boundingBox()]);
    if (!a || !b) return null;
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
  };
  await expect.poll(overlap).toBe(false);
}

const holder = async (sale: string) => (await officeBill(loopback, sale))?.payment_hold?.holder ?? null;

describe('paying a bill the other till shares', () => {
  test('held there: "Being paid on Till 2."; a dish added there: the bill again; Escape lets the hold go in the office', async () => {
    const held = await takeaway('Held');
    const changed = await takeaway('Changed');
    await syncBoth(loopback, other);
    expect((await other.bill(otherWaiter, changed)).lines.map((line) => line.name)).toEqual(['Chips']);
    expect(await other.hold(otherWaiter, held)).toMatchObject({ held: true, changed: false });
    till = await floorPage(browser, loopback, WAITER);
    const page = till.page;

    let region = await openBillPage(page, 'Held');
    await region.getByRole('button', { name: 'Pay KES 200' }).click();
    await readNotice(page, region, 'Being paid on Till 2.');
    expect(await payScreen(page).count()).toBe(0);
    await region.getByRole('button', { name: 'Pay KES 200' }).waitFor();
    expect(await holder(held)).toBe('Till 2');

    await backToFloor(page, region);
    region = await openBillPage(page, 'Changed');
    // Opening the bill fetched the back office's copy; the dish comes after it.
    await expect.poll(async () => (await loopback.requests(`/api/v1/pos/tabs/${changed}`)).length).toBeGreaterThan(0);
    await other.add(otherWaiter, changed, [{ item_uuid: 'item-juice' }]);
    await other.sync();
    await region.getByRole('button', { name: 'Pay KES 200' }).click();
    await readNotice(page, region, 'Takeaway: Changed changed on another device. Check the bill.');
    await expect.poll(() => region.locator('.line .name').allInnerTexts()).toEqual(['Chips', 'Juice']);
    expect(await payScreen(page).count()).toBe(0);
    expect(await holder(changed)).toBeNull();

    await region.getByRole('button', { name: 'Pay KES 400' }).click();
    await payScreen(page).getByText('Takeaway: Changed').waitFor();
    expect(await holder(changed)).toBe('Demo till');
    expect((await other.hold(otherWaiter, changed).catch((refusal: unknown) => refusal)) as object).toMatchObject({
      code: 'tab_payment_in_progress',
    });
    await page.keyboard.press('Escape');
    await region.waitFor();
    await expect.poll(() => holder(changed)).toBeNull();
    expect(await other.hold(otherWaiter, changed)).toMatchObject({ held: true, changed: false });
    await other.release(otherWaiter, changed);
  });
});

describe('a bill the other till changed or closed first', () => {
  test('a void the other till overtook: the earliest first, "Keep the bill" keeps it; "Void anyway" asks a manager and leaves the bill page', async () => {
    const kept = await takeaway('Kept');
    const later = await takeaway('Later');
    const voided = await takeaway('Voided');
    // Sent: voiding it needs the right, as the back office's copy must tell the page's till again.
    await loopback.driver.invoke('send_tab', { session: waiterSession, saleUuid: voided, course: null });
    await syncBoth(loopback, other);
    for (const sale of [kept, later]) await other.add(otherWaiter, sale, [{ item_uuid: 'item-juice' }]);
    await other.sync();
    const manager = await signIn(loopback.driver, MANAGER);
    for (const sale of [later, kept]) await loopback.driver.invoke('void_tab', { session: manager, saleUuid: sale, reason: 'Guests left' });
    await loopback.driver.invoke('sync_now');
    till = await floorPage(browser, loopback, WAITER);
    const page = till.page;

    await page.getByRole('button', { name: 'Changed on another device: 2' }).click();
    let dialog = page.getByRole('dialog', { name: 'Takeaway: Kept changed on another device' });
    await dialog.getByText(/^Voided by Wanjiru at \d\d:\d\d: Guests left$/).waitFor();
    expect(await dialog.locator('li.bill-line .name').allInnerTexts()).toEqual(['Chips', 'Juice']);
    await dialog.getByRole('button', { name: 'Keep the bill' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Changed on another device: 1' }).waitFor();
    await loopback.driver.invoke('sync_now');
    expect((await officeBill(loopback, kept))?.status).toBe('in_progress');

    // The refusal comes back while the waiter is on the bill's own page, opened (and so fetched) before the dish.
    const region = await openBillPage(page, 'Voided');
    await expect.poll(async () => (await loopback.requests(`/api/v1/pos/tabs/${voided}`)).length).toBeGreaterThan(0);
    await other.add(otherWaiter, voided, [{ item_uuid: 'item-juice' }]);
    await other.sync();
    await loopback.driver.invoke('void_tab', { session: manager, saleUuid: voided, reason: 'Guests left' });
    await loopback.driver.invoke('sync_now');
    dialog = page.getByRole('dialog', { name: 'Takeaway: Voided changed on another device' });
    await dialog.getByRole('button', { name: 'Void anyway' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText('Void Takeaway: Voided.', { exact: true }).waitFor();
    await typePin(page, MANAGER.pin);
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('region', { name: 'Floor plan' }).waitFor();
    expect(await region.count()).toBe(0);
    await loopback.driver.invoke('sync_now');
    expect((await officeBill(loopback, voided))?.status).toBe('voided');
  });

  test('dishes added after the other till paid: "Open a new bill with these dishes", or "Leave them off"', async () => {
    const manager = await other.signIn(MANAGER);
    await other.driver.invoke('open_shift', { session: manager, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
    const reopened = await takeaway('Reopened');
    const leftOff = await takeaway('Left off');
    await syncBoth(loopback, other);
    for (const sale of [reopened, leftOff]) await other.pay(manager, sale);
    await other.sync();
    for (const sale of [reopened, leftOff])
      await loopback.driver.invoke('add_to_tab', {
        session: waiterSession,
        saleUuid: sale,
        dishes: [{ item_uuid: 'item-chips', quantity: 2 }],
        ageConfirmed: false,
      });
    await loopback.driver.invoke('sync_now');
    const receipt = (await loopback.driver.invoke<TillBill>('tab', { session: waiterSession, saleUuid: reopened })).summary.receipt_number;
    till = await floorPage(browser, loopback, WAITER);
    const page = till.page;

    await page.getByRole('button', { name: 'Dishes not on a bill: 2' }).click();
    let dialog = page.getByRole('dialog', { name: 'Takeaway: Reopened: dishes not on a bill' });
    await dialog.getByText(`Bill ${receipt} was paid on another device.`).waitFor();
    expect(await dialog.locator('.dishes li').allInnerTexts()).toEqual(['2 Chips']);
    await dialog.getByRole('button', { name: 'Open a new bill with these dishes' }).click();
    const bill = page.getByRole('region', { name: 'Bill' });
    await bill.getByRole('heading', { name: 'Takeaway: Reopened' }).waitFor();
    await syncBoth(loopback, other);
    const seen = await other.driver.invoke<{ other_tabs: { place: string; total_cents: number }[] }>('restaurant_view');
    expect(seen.other_tabs.filter((tab) => tab.place === 'Takeaway: Reopened').map((tab) => tab.total_cents)).toEqual([40000]);

    await page.getByRole('button', { name: 'Floor' }).click();
    await page.getByRole('button', { name: 'Dishes not on a bill: 2' }).waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Dishes not on a bill: 1' }).click();
    dialog = page.getByRole('dialog', { name: 'Takeaway: Left off: dishes not on a bill' });
    await dialog.getByRole('button', { name: 'Leave them off' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: /^Dishes not on a bill/ }).waitFor({ state: 'detached' });
  });
});
