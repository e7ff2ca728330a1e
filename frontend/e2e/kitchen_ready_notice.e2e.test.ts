// A waiter's till against the real core and the branch's store hub (kitchen_hub.ts), its kitchen worker running:
// dishes of the waiter's ticket readied on the hub by the station's screen reach the waiter as a notice.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn } from './loopback';
import { tillContext } from './loopback/till_context';
import { kitchenHubTill, OTHER_SCREEN, signInOn, tableFour, type KitchenHub } from './kitchen_hub';
import { MANAGER, WAITER } from './restaurant_shop';

let browser: Browser;
let hub: KitchenHub;

beforeAll(async () => {
  // Stored before the till's first states poll, so the poll keeps it among the open tickets from then on.
  hub = await kitchenHubTill({
    screenDevice: OTHER_SCREEN,
    workers: true,
    beforeSetUp: async (h) => void (await h.store(tableFour('t-w'))),
  });
  const manager = await signIn(hub.loopback.driver, MANAGER);
  await hub.loopback.driver.invoke('open_shift', { session: manager, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await hub?.loopback.stop();
});

test('dishes readied on the hub show "Table 4: 2 Burger, Chips ready." to the waiter', async () => {
  const context = await tillContext(browser, hub.loopback);
  const page = await context.newPage();
  await signInOn(page, hub.loopback, WAITER);
  await page.getByRole('region', { name: 'Floor plan' }).waitFor();
  await hub.act('ready', 't-w', { line_uuids: null, ready: true, staff_name: 'Cook' });
  await page.getByText('Table 4: 2 Burger, Chips ready.').waitFor({ timeout: 15000 });
  // Taken once: the core holds no more notices for the waiter.
  expect(await hub.loopback.driver.invoke('take_ready_notices', { session: await signIn(hub.loopback.driver, WAITER) })).toEqual([]);
  await context.close();
});
