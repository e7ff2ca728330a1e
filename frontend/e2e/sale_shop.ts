// A till set up from a generated shop of the demo back office, with a shift opened through the driver, and the
// sale screen reached by signing in on a fresh page. Shared by the sale screens' browser tests.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { DEMO_STAFF, signIn, startLoopback, type BranchScenario, type Loopback } from './loopback';
import { tillContext } from './loopback/till_context';
import { INVOKE_PATH } from './loopback/page_shell';

export interface Member {
  uuid: string;
  name: string;
  pin: string;
}

// The demo's cashier may manage shifts, which the till counts as a manager: this one may not.
export const CASHIER: Member = { uuid: 'shop-cashier', name: 'Baraka', pin: '2580' };
export const MANAGER: Member = DEMO_STAFF.manager;

export const SHOP_STAFF = [
  {
    ...MANAGER,
    role: 'merchant_manager',
    permissions: [
      'tenant.pos.shifts.manage',
      'tenant.pos.devices.manage',
      'tenant.staff.activity.view',
      'tenant.points.void',
    ],
  },
  { ...CASHIER, role: 'cashier', permissions: ['tenant.pos.shifts.view'] },
];

/** A generated shop of `items` pieces with the two members above; `branch` adds to or replaces parts of it. */
export async function shopWithShift(member: Member, branch: BranchScenario = {}, items = 40): Promise<Loopback> {
  const loopback = await startLoopback({
    till: 'set_up',
    scenario: { branch: { shop: { items }, staff: SHOP_STAFF, ...branch } },
  });
  const session = await signIn(loopback.driver, member);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  return loopback;
}

export interface SalePage {
  context: BrowserContext;
  page: Page;
  /** The till commands the page sent, in order. */
  commands: string[];
}

/** Signs the member in on a fresh page that shows the sale screen with an empty cart. */
export async function openSale(
  browser: Browser,
  loopback: Loopback,
  member: Member,
  beforeSignIn?: (page: Page) => Promise<void>,
): Promise<SalePage> {
  await loopback.driver.invoke('clear_open_sale');
  const context = await tillContext(browser, loopback);
  const page = await context.newPage();
  const commands: string[] = [];
  page.on('request', (request) => {
    if (!request.url().endsWith(INVOKE_PATH)) return;
    const key = (JSON.parse(request.postData() ?? '{}') as { key?: string }).key ?? '';
    commands.push(key.replace(/^plugin:[^|]*\|/, ''));
  });
  await beforeSignIn?.(page);
  await page.goto(loopback.url);
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(member.name) }).click();
  await typePin(page, member.pin);
  await page
    .getByRole('region', { name: 'Items' })
    .waitFor()
    .catch(async (caught: Error) => {
      const shown = await page.locator('body').innerText({ timeout: 1000 }).catch(() => '(unreadable)');
      throw new Error(`${caught.message}\nThe page shows:\n${shown.slice(0, 1000)}\nCommands: ${commands.join(' ')}`);
    });
  return { context, page, commands };
}

export async function typePin(page: Page, pin: string) {
  for (const digit of pin) await page.locator('.pin-pad .keys button', { hasText: digit }).first().click();
}

export function searchField(page: Page) {
  return page.getByRole('searchbox', { name: 'Search items by name, code, barcode or category' });
}

export function cartLines(page: Page) {
  return page.locator('.cart .lines .line');
}
