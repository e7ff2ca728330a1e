// Sign-in by name in Chromium against the real till core, through the loopback bridge, on a till set up
// from the demo back office.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { DEMO_STAFF, startLoopback, type Loopback } from './loopback';
import { tillContext } from './loopback/till_context';

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback;

async function openTill(): Promise<Page> {
  context = await tillContext(browser, loopback);
  const page = await context.newPage();
  await page.goto(loopback.url);
  await page.locator('[data-screen="NameSignInScreen"]').waitFor();
  return page;
}

async function typePin(page: Page, pin: string) {
  for (const digit of pin) await page.locator('.pin-pad .keys button', { hasText: digit }).first().click();
}

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await startLoopback({ till: 'set_up' });
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

describe('sign-in by name', () => {
  test('lists the staff, refuses a wrong PIN with the tries left and signs in with the right one', async () => {
    const page = await openTill();
    const staff = page.getByRole('list', { name: 'Staff' });
    await staff.getByRole('button', { name: new RegExp(DEMO_STAFF.cashier.name) }).waitFor();
    expect(await staff.getByRole('button').count()).toBe(2);
    expect(await page.getByText('Find your name').count()).toBe(0);

    await staff.getByRole('button', { name: new RegExp(DEMO_STAFF.cashier.name) }).click();
    await page.getByRole('heading', { name: DEMO_STAFF.cashier.name }).waitFor();
    await typePin(page, '9999');
    const error = page.locator('.pin-pad [role="alert"]');
    await error.waitFor();
    expect(await error.textContent()).toBe('Wrong PIN. 4 tries left before the till locks.');

    await typePin(page, DEMO_STAFF.cashier.pin);
    await page.locator('[data-screen="NameSignInScreen"]').waitFor({ state: 'detached' });
  });
});
