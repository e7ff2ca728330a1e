// The Settings dialog opened from the sale screen's menu in Chromium against the real till core: asking a manager
// for a cashier, then a manager's scale barcode, scanner, display, shortcut, full screen, till and store hub
// sections, all on one till set up from the demo back office's generated shop.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { INVOKE_PATH } from './loopback/page_shell';
import { ean13CheckDigit, signIn, startLoopback, type BranchScenario, type Loopback, type ShopSummary } from './loopback';
import { CASHIER, MANAGER, openSale, SHOP_STAFF, typePin, type Member } from './sale_shop';
import { scanBurst as burst } from './scanner';

const BRANCH: BranchScenario = { shop: { items: 8 }, staff: SHOP_STAFF };

let browser: Browser;
let loopback: Loopback;
let shop: ShopSummary;
let context: BrowserContext | null = null;

async function openShift(member: Member): Promise<Record<string, unknown>> {
  const session = await signIn(loopback.driver, member);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  return session;
}

async function openMenuEntry(page: Page, entry: string | RegExp): Promise<void> {
  await page.getByRole('button', { name: 'Menu' }).first().click();
  await page.getByRole('dialog', { name: 'Menu' }).getByRole('button', { name: entry }).click();
}

function settingsDialog(page: Page): Locator {
  return page.getByRole('dialog', { name: 'Settings' });
}

async function choose(dialog: Locator, section: string): Promise<void> {
  await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: section, exact: true }).click();
  await dialog.getByRole('heading', { name: section, exact: true }).waitFor();
}

/** A scanner's burst: every key sent inside the page at once, then Enter. */
beforeAll(async () => {
  browser = await launchChromium();
  loopback = await startLoopback({ till: 'set_up', scenario: { branch: BRANCH } });
  shop = loopback.shop!;
});

afterAll(async () => {
  await context?.close();
  await loopback?.stop();
  await browser?.close();
});

describe('a cashier without the permission', () => {
  afterEach(async () => {
    await context?.close();
    context = null;
  });

  test('asks a manager with "Open the till settings." and opens the settings with the approval', async () => {
    const session = await openShift(CASHIER);
    const sale = await openSale(browser, loopback, CASHIER);
    context = sale.context;
    const { page } = sale;
    await openMenuEntry(page, 'Settings (needs a manager)');
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText('Open the till settings.').waitFor();
    await typePin(page, MANAGER.pin);
    await settingsDialog(page).getByRole('heading', { name: 'Receipt printer', exact: true }).waitFor();
    expect(await approval.count()).toBe(0);
    expect(sale.commands).toContain('verify_manager');
    await loopback.driver.invoke('close_shift', { session, count: { counted_cash_cents: 0 } });
  });
});

describe('a manager’s sections', () => {
  let page: Page;
  let dialog: Locator;
  let managerSession: Record<string, unknown>;
  // The window shell's calls, answered by the test: the loopback bridge has no window.
  const windowCalls: string[] = [];

  beforeAll(async () => {
    managerSession = await openShift(MANAGER);
    const sale = await openSale(browser, loopback, MANAGER, async (fresh) => {
      await fresh.route(`**${INVOKE_PATH}`, async (route) => {
        const { key, args } = JSON.parse(route.request().postData() ?? '{}') as { key: string; args: string };
        if (!key.startsWith('plugin:window|')) return route.fallback();
        windowCalls.push(`${key.slice('plugin:window|'.length)} ${args}`);
        await route.fulfill({ contentType: 'application/json', body: '{"ok":null}' });
      });
    });
    context = sale.context;
    page = sale.page;
    await openMenuEntry(page, 'Settings');
    dialog = settingsDialog(page);
    await dialog.waitFor();
  });

  test('the scale barcode table lists the back office’s format and a label with a wrong check digit is caught', async () => {
    await choose(dialog, 'Scale barcodes');
    await dialog.getByRole('row', { name: /Price label/ }).waitFor();
    expect(await dialog.locator('tbody tr td').allTextContents()).toEqual([
      'Price label',
      '21',
      '5 digits',
      'Price, 5 digits, 2 decimals',
    ]);
    const field = dialog.getByRole('textbox', { name: 'Test a label barcode' });
    const label = shop.weighed[0].label;
    const wrong = label.slice(0, 12) + String((Number(ean13CheckDigit(label.slice(0, 12))) + 1) % 10);
    await field.fill(wrong);
    await dialog.getByRole('button', { name: 'Test', exact: true }).click();
    await dialog.getByRole('status').filter({ hasText: "That barcode's check digit is wrong." }).waitFor();
    await field.fill(label);
    await dialog.getByRole('button', { name: 'Test', exact: true }).click();
    await dialog.getByRole('status').filter({ hasText: `${shop.weighed[0].name}: ` }).waitFor();
    expect(await dialog.getByRole('status').first().textContent()).toMatch(/\(matched by scale price\)$/);
  });

  test('a fast burst with Enter is a scan whose timings are saved; slow keys are typing', async () => {
    await choose(dialog, 'Scanner');
    await dialog.getByRole('button', { name: 'Test a scan' }).click();
    await dialog.getByText('Scan a barcode now.').waitFor();

    await page.keyboard.type('400123', { delay: 150 });
    await page.keyboard.press('Enter');
    await dialog.getByRole('alert').filter({ hasText: 'That looked like typing, not a scan.' }).waitFor();

    await burst(page, '400123');
    const scanned = dialog.getByRole('status').filter({ hasText: /^Scanned 400123: 6 characters in \d+ ms, ending with Enter\.$/ });
    await scanned.waitFor();
    expect(await dialog.getByRole('alert').count()).toBe(0);
    await dialog.getByRole('button', { name: 'Use these timings' }).click();
    await dialog.getByRole('status').filter({ hasText: /^Saved\.$/ }).waitFor();
    await dialog.getByRole('button', { name: 'Test a scan' }).waitFor();
    const preferences = await loopback.driver.invoke<Record<string, unknown>>('local_preferences');
    expect(preferences.scanner_suffix).toBe('enter');
    expect(await dialog.getByLabel('Longest gap between characters of a scan (milliseconds)').inputValue()).toBe(
      String(preferences.scanner_max_gap_ms),
    );
  });

  test('"Dark" is saved and the page turns dark', async () => {
    await choose(dialog, 'Display');
    await dialog.getByRole('button', { name: 'Dark' }).click();
    await dialog.getByRole('status').filter({ hasText: /^Saved\.$/ }).waitFor();
    await dialog.getByRole('button', { name: 'Dark', pressed: true }).waitFor();
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    expect((await loopback.driver.invoke<Record<string, unknown>>('local_preferences')).theme).toBe('dark');
  });

  test('the shortcut list shows "+" and "−" once each', async () => {
    await choose(dialog, 'Keyboard shortcuts');
    const keys = await dialog.locator('kbd').allTextContents();
    expect(keys.filter((key) => key === '+')).toHaveLength(1);
    expect(keys.filter((key) => key === '−')).toHaveLength(1);
    expect(keys.filter((key) => key.includes('=') || key.includes('-') || key.includes('_'))).toEqual([]);
  });

  test('"Full screen" and "Leave full screen" are saved and ask the window for full screen and staying on top together', async () => {
    await choose(dialog, 'Lock and full screen');
    for (const [chip, on] of [
      ['Full screen', true],
      ['Leave full screen', false],
    ] as const) {
      windowCalls.length = 0;
      await dialog.getByRole('button', { name: chip, exact: true }).click();
      await dialog.getByRole('button', { name: chip, exact: true, pressed: true }).waitFor();
      await dialog.getByRole('status').filter({ hasText: /^Saved\.$/ }).waitFor();
      await expect.poll(() => windowCalls.length).toBe(2);
      const value = JSON.stringify({ value: on });
      expect(windowCalls).toEqual(
        on ? [`set_fullscreen ${value}`, `set_always_on_top ${value}`] : [`set_always_on_top ${value}`, `set_fullscreen ${value}`],
      );
      expect((await loopback.driver.invoke<Record<string, unknown>>('local_preferences')).full_screen).toBe(on);
    }
    expect(await dialog.getByRole('alert').count()).toBe(0);
  });

  test('signing out of the till: nothing at risk after a sync, then the exact phrase for 3 records and 2 suspended sales', async () => {
    await choose(dialog, 'Till');
    const signOut = dialog.getByRole('button', { name: 'Sign out of this till' });
    await signOut.click();
    let confirm = page.getByRole('dialog', { name: 'Sign out of this till' });
    await confirm.getByText('Everything is synced.').waitFor();
    expect(await confirm.getByRole('button', { name: 'Sign out of this till' }).isEnabled()).toBe(true);
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });

    // The back office takes no records from now on, so the sync before the count leaves them.
    await loopback.scenario({
      branch: BRANCH,
      answers: [{ method: 'POST', path: '/api/v1/pos/mutations', status: 503 }],
    });
    for (const amount of [100, 200, 300]) {
      await loopback.driver.invoke('record_cash_event', {
        session: managerSession,
        input: { kind: 'pay_in', amount_cents: amount, reason: 'Float top-up' },
      });
    }
    for (const [at, label] of ['Table 1', 'Table 2'].entries()) {
      const line = { line_uuid: `parked-${at}`, item: { source: 'catalogue', item_uuid: shop.pieces[at].uuid }, quantity: '1.000' };
      await loopback.driver.invoke('park_sale', { session: managerSession, cart: { lines: [line] }, label });
    }
    expect(await loopback.driver.invoke('unsynced_record_count')).toBe(3);

    await signOut.click();
    confirm = page.getByRole('dialog', { name: 'Sign out of this till' });
    const phrase = 'DELETE 3 RECORDS AND 2 SUSPENDED SALES';
    await confirm.getByText(`To delete anyway, type ${phrase}`).waitFor();
    const field = confirm.getByRole('textbox');
    const button = confirm.getByRole('button', { name: 'Delete and sign out' });
    for (const typed of ['', 'DELETE 3 RECORDS', phrase.toLowerCase(), `${phrase}S`, `  ${phrase}  `]) {
      await field.fill(typed);
      expect(await button.isEnabled(), JSON.stringify(typed)).toBe(typed.trim() === phrase);
    }
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    expect((await loopback.driver.invoke<{ enrolled: boolean }>('state')).enrolled).toBe(true);
  });

  test('a hub address with a scheme or a six-digit port is refused; a good one is saved and shown as typed here', async () => {
    await choose(dialog, 'Store hub');
    await dialog.getByText('No hub found').waitFor();
    const field = dialog.getByPlaceholder('192.168.1.20:8443');
    for (const bad of ['https://192.168.1.20', '192.168.1.20:844300']) {
      await field.fill(bad);
      await dialog.getByRole('button', { name: 'Save', exact: true }).click();
      await dialog
        .getByRole('alert')
        .filter({ hasText: 'Type the hub address, like 192.168.1.20 or 192.168.1.20:8443.' })
        .waitFor();
    }
    expect((await loopback.driver.invoke<{ address: string | null }>('hub_status')).address).toBeNull();
    await field.fill(' 127.0.0.1:1 ');
    await dialog.getByRole('button', { name: 'Save', exact: true }).click();
    await dialog.getByRole('status').filter({ hasText: 'Hub address saved.' }).waitFor();
    await dialog.getByText('Typed on this till').waitFor();
    expect((await loopback.driver.invoke<{ address: string | null }>('hub_status')).address).toBe('127.0.0.1:1');
  });
});
