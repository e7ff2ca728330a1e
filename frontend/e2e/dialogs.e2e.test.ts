// The shared dialogs in Chromium: real Tab, Shift+Tab, Escape and Enter, focus going back, scans held.
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { servePage, type PageServer } from './page_server';

let server: PageServer | undefined;
let browser: Browser;
let page: Page;
let address: string;

beforeAll(async () => {
  server = await servePage('dialogs');
  address = server.address;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

beforeEach(async () => {
  page = await browser.newPage();
  await page.goto(address);
  await page.waitForFunction(() => window.dialogs !== undefined);
  await page.focus('#trigger');
});

afterEach(async () => {
  await page?.close();
});

function focusedName(): Promise<string> {
  return page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    return active?.getAttribute('aria-label') ?? active?.textContent?.trim() ?? '';
  });
}

const answers = () => page.evaluate(() => window.dialogs.answers);

describe('manager approval in the browser', () => {
  beforeEach(async () => {
    await page.evaluate(() => window.dialogs.askManager('tenant.points.void', 'Void this sale.'));
    await page.waitForSelector('[role="dialog"]');
  });

  test('Tab and Shift+Tab stay inside the dialog', async () => {
    expect(await focusedName()).toBe('Manager PIN');
    await page.keyboard.press('Shift+Tab');
    expect(await focusedName()).toBe('Close');
    await page.keyboard.press('Shift+Tab');
    expect(await focusedName()).toBe('Delete last digit');
    await page.keyboard.press('Tab');
    expect(await focusedName()).toBe('Close');
    await page.keyboard.press('Tab');
    expect(await focusedName()).toBe('Manager PIN');
  });

  test('Escape answers null and gives the focus back to the button that opened it', async () => {
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    expect(await answers()).toEqual([null]);
    expect(await focusedName()).toBe('Open');
  });

  test('a wrong PIN shows why and empties the dots; the right one approves', async () => {
    await page.keyboard.type('1111');
    await page.waitForSelector('[role="alert"]');
    expect(await page.textContent('[role="alert"]')).toBe('No manager with that PIN can approve this.');
    expect(await page.locator('.dot.filled').count()).toBe(0);
    await page.keyboard.type('2580');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    expect(await answers()).toEqual([expect.objectContaining({ approval_uuid: 'appr-1', permission: 'tenant.points.void' })]);
    expect(await focusedName()).toBe('Open');
  });

  test('a scan while the dialog is open reaches the screen only after it closes', async () => {
    await page.evaluate(() => window.dialogs.scan('5012345678900'));
    expect(await page.evaluate(() => window.dialogs.scans)).toEqual([]);
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    expect(await page.evaluate(() => window.dialogs.scans)).toEqual(['5012345678900']);
  });
});

describe('confirmation in the browser', () => {
  test('a danger confirmation focuses its confirm button, and Enter confirms', async () => {
    await page.evaluate(() =>
      window.dialogs.confirm({ title: 'Remove the printer?', confirmLabel: 'Remove', tone: 'danger' }),
    );
    await page.waitForSelector('[role="dialog"]');
    expect(await focusedName()).toBe('Remove');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    expect(await answers()).toEqual([true]);
    expect(await focusedName()).toBe('Open');
  });

  test('Escape answers false', async () => {
    await page.evaluate(() => window.dialogs.confirm({ title: 'Close Vorlek POS?', confirmLabel: 'Close' }));
    await page.waitForSelector('[role="dialog"]');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role="dialog"]', { state: 'detached' });
    expect(await answers()).toEqual([false]);
  });
});
