// The kitchen tickets page of a waiter's till against the real core and the branch's store hub (kitchen_hub.ts),
// its workers running, the stations showing on another device's kitchen screen (which shows nothing now) and
// printing nowhere: the hub refuses the Bar's tickets, so they stay off the screen until a manager lets one go;
// the other is sent again while the hub holds ticket posts unanswered.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn } from './loopback';
import { kitchenHubTill, OTHER_SCREEN, type KitchenHub } from './kitchen_hub';
import { floorPage, MANAGER, WAITER } from './restaurant_shop';
import { approveAsManager } from './shift_till';

let browser: Browser;
let hub: KitchenHub;

beforeAll(async () => {
  hub = await kitchenHubTill({
    screenDevice: OTHER_SCREEN,
    workers: true,
    stationFields: { printer_connection: null, printer_address: null },
  });
  const manager = await signIn(hub.loopback.driver, MANAGER);
  await hub.loopback.driver.invoke('open_shift', { session: manager, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await hub?.loopback.stop();
});

/** A takeaway of the waiter's with a juice on it, sent to the Bar. */
async function sentToBar(waiter: unknown, name: string): Promise<string> {
  const driver = hub.loopback.driver;
  const bill = await driver.invoke<{ summary: { sale_uuid: string } }>('open_tab', {
    session: waiter,
    input: { order_type: 'takeaway', tab_name: name },
  });
  const saleUuid = bill.summary.sale_uuid;
  await driver.invoke('add_to_tab', { session: waiter, saleUuid, dishes: [{ item_uuid: 'item-juice' }], ageConfirmed: false });
  await driver.invoke('send_tab', { session: waiter, saleUuid, course: null });
  return saleUuid;
}

test('a ticket no screen took reads "Not on the Bar screen"; "Try again" sends it again, a manager lets it be dismissed; a bill\'s ticket sending while the hub holds it', async () => {
  const driver = hub.loopback.driver;
  const waiter = await signIn(driver, WAITER);
  // No kitchen screen shows the Bar, so the hub refuses both tickets.
  await sentToBar(waiter, 'Bar');
  await sentToBar(waiter, 'Sending');
  await expect
    .poll(async () => (await driver.invoke<{ tickets_not_on_screen: unknown[] }>('restaurant_view')).tickets_not_on_screen.length)
    .toBe(2);

  const till = await floorPage(browser, hub.loopback, WAITER);
  const page = till.page;
  await page.getByRole('button', { name: 'Not on the kitchen screen: 2' }).click();
  const tickets = page.getByRole('dialog', { name: 'Kitchen tickets' });
  const section = tickets.locator('section', { has: page.getByRole('heading', { name: 'Not on the kitchen screen' }) });
  const entry = section.locator('li', { hasText: 'Bar · Takeaway: Bar' });
  expect(await entry.locator('.second').innerText()).toMatch(/^Order · ticket \d+ · Not on the Bar screen$/);
  await tickets.getByText('Every ticket printed.').waitFor();
  // No bill is open: no bill section.
  expect(await tickets.locator('h3').allInnerTexts()).toEqual(['Not on the kitchen screen', 'Not printed']);

  await entry.getByRole('button', { name: 'Try again' }).click();
  await expect.poll(() => till.sent('retry_ticket').length).toBe(1);
  await expect.poll(() => entry.locator('.second').innerText()).toMatch(/Not on the Bar screen$/);

  await entry.getByRole('button', { name: 'Dismiss' }).click();
  await approveAsManager(page, 'Dismiss the Bar ticket for Takeaway: Bar.', MANAGER.pin);
  await entry.waitFor({ state: 'detached' });
  expect(till.sent('dismiss_ticket').at(-1)?.args.approval).not.toBeNull();
  await tickets.getByRole('button', { name: 'Close' }).click();
  await tickets.waitFor({ state: 'detached' });

  // Through the bill's menu: the bill's own ticket reads as the screen list's, and while the hub holds the send
  // again it is on its way.
  await page.getByRole('region', { name: 'Takeaway and delivery' }).locator('.bill-line', { hasText: 'Sending' }).click();
  await page.getByRole('region', { name: 'Bill' }).getByRole('heading', { name: 'Takeaway: Sending' }).waitFor();
  await page.getByRole('button', { name: 'More', exact: true }).click();
  await page.getByRole('dialog', { name: 'More' }).getByRole('button', { name: 'Kitchen tickets', exact: true }).click();
  await tickets.waitFor();
  const ofBill = tickets.locator('section', { has: page.getByRole('heading', { name: 'Takeaway: Sending' }) }).locator('li');
  await expect.poll(() => ofBill.locator('.second').allInnerTexts()).toEqual([expect.stringMatching(/^\d\d:\d\d · Not on the Bar screen$/)]);
  await hub.hold(true);
  try {
    await section.locator('li', { hasText: 'Bar · Takeaway: Sending' }).getByRole('button', { name: 'Try again' }).click();
    await expect.poll(() => ofBill.locator('.second').allInnerTexts()).toEqual([expect.stringMatching(/ · Sending to the Bar screen$/)]);
  } finally {
    await hub.hold(false);
  }
  expect(till.sent('retry_ticket')).toHaveLength(2);
  await till.context.close();
});
