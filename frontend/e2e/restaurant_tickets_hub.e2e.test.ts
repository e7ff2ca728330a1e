// The kitchen tickets page of a waiter's till against the real core and the branch's store hub (kitchen_hub.ts),
// its workers running, the stations showing on another device's kitchen screen (which shows nothing now) and
// printing nowhere: the hub refuses the Bar's ticket, so it stays off the screen until a manager lets it go.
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

test('a ticket no screen took reads "Not on the Bar screen"; "Try again" sends it again, a manager lets it be dismissed', async () => {
  const driver = hub.loopback.driver;
  const waiter = await signIn(driver, WAITER);
  const bill = await driver.invoke<{ summary: { sale_uuid: string } }>('open_tab', {
    session: waiter,
    input: { order_type: 'takeaway', tab_name: 'Bar' },
  });
  const saleUuid = bill.summary.sale_uuid;
  await driver.invoke('add_to_tab', { session: waiter, saleUuid, dishes: [{ item_uuid: 'item-juice' }], ageConfirmed: false });
  // No kitchen screen shows the Bar, so the hub refuses the ticket.
  await driver.invoke('send_tab', { session: waiter, saleUuid, course: null });
  await expect
    .poll(async () => (await driver.invoke<{ tickets_not_on_screen: unknown[] }>('restaurant_view')).tickets_not_on_screen.length)
    .toBe(1);

  const till = await floorPage(browser, hub.loopback, WAITER);
  const page = till.page;
  await page.getByRole('button', { name: 'Not on the kitchen screen: 1' }).click();
  const tickets = page.getByRole('dialog', { name: 'Kitchen tickets' });
  const heading = tickets.getByRole('heading', { name: 'Not on the kitchen screen' });
  const section = tickets.locator('section', { has: page.getByRole('heading', { name: 'Not on the kitchen screen' }) });
  const entry = section.locator('li', { hasText: 'Bar · Takeaway: Bar' });
  expect(await entry.locator('.second').innerText()).toMatch(/^Order · ticket \d+ · Not on the Bar screen$/);
  await tickets.getByText('Every ticket printed.').waitFor();

  await entry.getByRole('button', { name: 'Try again' }).click();
  await expect.poll(() => till.sent('retry_ticket').length).toBe(1);
  await expect.poll(() => entry.locator('.second').innerText()).toMatch(/Not on the Bar screen$/);

  await entry.getByRole('button', { name: 'Dismiss' }).click();
  await approveAsManager(page, 'Dismiss the Bar ticket for Takeaway: Bar.', MANAGER.pin);
  await heading.waitFor({ state: 'detached' });
  expect(till.sent('dismiss_ticket').at(-1)?.args.approval).not.toBeNull();
  await till.context.close();
});
