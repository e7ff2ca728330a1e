// The app shell in Chromium against the real till core, through the loopback bridge: the headless driver
// behind the built page, and the demo back office for a till that is enrolled and set up.
import { mkdir, rm } from 'node:fs/promises';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { startLoopback, type Loopback, type TillKind } from './loopback';
import { tillContext } from './loopback/till_context';

let browser: Browser;
let context: BrowserContext | null = null;

// Every screen the shell's screen area showed, in order: "loading" or the slot's data-screen and its kind.
const WATCH_SCREENS = () => {
  const seen: string[] = [];
  (window as unknown as { screensSeen: string[] }).screensSeen = seen;
  new MutationObserver(() => {
    const area = document.querySelector('.shell .screen');
    if (!area) return;
    const slot = area.querySelector('[data-screen]');
    const now = area.querySelector('.loading')
      ? `loading: ${area.textContent!.trim()}`
      : slot
        ? [slot.getAttribute('data-screen'), slot.getAttribute('data-kind')].filter(Boolean).join(' ')
        : '';
    if (now && seen.at(-1) !== now) seen.push(now);
  }).observe(document, { childList: true, subtree: true });
};

async function openTill(loopback: Loopback): Promise<Page> {
  context = await tillContext(browser, loopback);
  await context.addInitScript(WATCH_SCREENS);
  const page = await context.newPage();
  await page.goto(loopback.url);
  return page;
}

const screensSeen = (page: Page) => page.evaluate(() => (window as unknown as { screensSeen: string[] }).screensSeen);

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

describe('a till that cannot sell yet', () => {
  let loopback: Loopback | null = null;
  afterEach(async () => {
    await loopback?.stop();
    loopback = null;
  });

  test('a new till opens the till first, then shows the setup slot alone', async () => {
    loopback = await startLoopback({ till: 'new' });
    const page = await openTill(loopback);
    await page.locator('[data-screen="SetupWizard"]').waitFor();
    expect(await screensSeen(page)).toEqual(['loading: Opening the till…', 'SetupWizard']);
    expect(await page.locator('.status-button').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Close Vorlek POS' }).isEnabled()).toBe(true);
  });

  const stopped: { till: TillKind; kind: string }[] = [
    { till: 'without_secrets', kind: 'data_locked' },
    { till: 'damaged_store', kind: 'damaged' },
  ];

  test.each(stopped)('a till of the kind $till shows the damaged-or-locked slot as $kind', async ({ till, kind }) => {
    loopback = await startLoopback({ till });
    const page = await openTill(loopback);
    const slot = page.locator('.screen [data-screen="DamagedOrLockedScreen"]');
    await slot.waitFor();
    expect(await slot.getAttribute('data-kind')).toBe(kind);
    expect(await page.locator('.status-button').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Close Vorlek POS' }).isEnabled()).toBe(true);
  });

  // A set-up till whose "current-device" is there but will not read (a folder in its place): the disk's
  // failure, naming the file, and never the setup that would make a new device beside the old one.
  test('a till whose current-device cannot be read shows the failing disk, not the setup', async () => {
    loopback = await startLoopback({ till: 'set_up' });
    const current = join(loopback.dataDir, 'current-device');
    await loopback.restartDriver(async () => {
      await rm(current);
      await mkdir(current);
    });
    const page = await openTill(loopback);
    const slot = page.locator('.screen [data-screen="DamagedOrLockedScreen"]');
    await slot.waitFor();
    expect(await slot.getAttribute('data-kind')).toBe('disk_problem');
    expect(await slot.locator('h1').textContent()).toBe("This computer's disk is failing");
    // The system's own words stay folded away from the cashier.
    const details = slot.locator('details.failure-details');
    expect(await details.textContent()).toContain(`${current}: Is a directory`);
    expect(await slot.getByText(`${current}: Is a directory`).isVisible()).toBe(false);
    expect(await slot.locator('button').allTextContents()).toEqual(['Start the till again']);
    // A page that cannot start the program again says how to.
    await slot.getByRole('button', { name: 'Start the till again' }).click();
    expect(await slot.getByRole('alert').textContent()).toBe(
      'The till could not start itself again. Close Vorlek POS and open it again.',
    );
    expect(await screensSeen(page)).toEqual(['loading: Opening the till…', 'DamagedOrLockedScreen disk_problem']);
  });
});

describe('a till that is set up', () => {
  let loopback: Loopback;

  beforeAll(async () => {
    loopback = await startLoopback({ till: 'set_up' });
  });

  afterAll(async () => {
    await loopback?.stop();
  });

  test('shows the sign-in slot under the status strip', async () => {
    const page = await openTill(loopback);
    const slot = page.locator('.screen [data-screen$="SignInScreen"]');
    await slot.waitFor();
    const strip = page.locator('.status-button');
    await strip.waitFor();
    expect(await strip.getAttribute('aria-label')).toMatch(/^Sync status: (Online|Offline since .+|Offline), 0 waiting to sync$/);
    expect(await strip.textContent()).toContain('Synced');
    expect(await strip.locator('.code').textContent()).toMatch(/^.+-D1$/);
    expect(await page.locator('time.clock').textContent()).toMatch(/^\d\d:\d\d$/);
    expect((await screensSeen(page))[0]).toBe('loading: Opening the till…');
  });

  test('notices come and go', async () => {
    const page = await openTill(loopback);
    await page.locator('.status-button').waitFor();
    const notices = page.locator('.notices .notice');
    // This shell has no window to minimise.
    await page.getByRole('button', { name: 'Minimise' }).click();
    await notices.first().waitFor();
    expect(await notices.locator('.grow').allTextContents()).toEqual(['The till could not be minimised.']);
    expect(await notices.first().getAttribute('role')).toBe('alert');
    await notices.first().getByRole('button', { name: 'Dismiss' }).click();
    await notices.first().waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Minimise' }).click();
    await notices.first().waitFor();
    // An error notice leaves by itself after 9 s.
    await notices.first().waitFor({ state: 'detached', timeout: 15000 });
  });

  test('the close confirmation opens, and "Keep open" leaves the button enabled', async () => {
    const page = await openTill(loopback);
    await page.locator('.status-button').waitFor();
    const close = page.getByRole('button', { name: 'Close Vorlek POS' });
    await close.click();
    const dialog = page.getByRole('dialog', { name: 'Close Vorlek POS?' });
    await dialog.waitFor();
    expect(await close.isDisabled()).toBe(true);
    expect(await dialog.getByRole('button', { name: 'Close', exact: true }).count()).toBeGreaterThan(0);
    await dialog.getByRole('button', { name: 'Keep open' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await close.isEnabled()).toBe(true);

    // Confirmed, the shell is asked to exit; this one refuses, and the button comes back.
    await close.click();
    await dialog.getByText('Close', { exact: true }).click();
    await page.locator('.notices .notice', { hasText: 'The till could not be closed.' }).waitFor();
    expect(await close.isEnabled()).toBe(true);
  });
});
