// The app shell in Chromium against the real till core: the headless driver on a data folder behind a loopback
// shell, and the demo back office for a till that is enrolled and set up.
import { readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import {
  buildFrontend,
  dataFolder,
  DEMO_BACK_OFFICE,
  DemoBackOffice,
  Driver,
  DRIVER,
  LoopbackPage,
  setUpTill,
} from './shell_loopback';

const frontendDir = resolve(import.meta.dirname, '..');
const programs = DRIVER !== '' && DEMO_BACK_OFFICE !== '';

let dist: string;
let browser: Browser;
let loopback: LoopbackPage;
let driver: Driver | null = null;
let context: BrowserContext | null = null;
const folders: string[] = [];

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

async function openTill(): Promise<Page> {
  context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  await context.route('**/*', (route) =>
    route.request().url().startsWith(loopback.origin + '/') ? route.continue() : route.abort(),
  );
  await context.addInitScript(WATCH_SCREENS);
  const page = await context.newPage();
  await page.goto(loopback.origin + '/');
  return page;
}

async function startDriver(folder: string, options: ConstructorParameters<typeof Driver>[1] = {}) {
  driver = new Driver(folder, options);
  return driver;
}

const screensSeen = (page: Page) => page.evaluate(() => (window as unknown as { screensSeen: string[] }).screensSeen);

beforeAll(async () => {
  if (!programs) return;
  dist = await buildFrontend(frontendDir);
  loopback = await LoopbackPage.serve(dist, () => driver!);
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await loopback?.close();
  if (dist && dist !== process.env.VORLEK_FRONTEND_DIST) await rm(dist, { recursive: true, force: true });
  for (const folder of folders) await rm(folder, { recursive: true, force: true });
});

afterEach(async () => {
  await context?.close();
  context = null;
});

async function finishDriver() {
  if (driver) expect(await driver.finish()).toBe(0);
  driver = null;
}

describe.skipIf(!programs)('a till that cannot sell yet', () => {
  afterEach(finishDriver);

  test('a new till opens the till first, then shows the setup slot alone', async () => {
    const folder = await dataFolder();
    folders.push(folder);
    await startDriver(folder);
    const page = await openTill();
    await page.locator('[data-screen="SetupWizard"]').waitFor();
    expect(await screensSeen(page)).toEqual(['loading: Opening the till…', 'SetupWizard']);
    expect(await page.locator('.status-button').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Close Vorlek POS' }).isEnabled()).toBe(true);
  });

  test('a device folder without its secrets shows the locked screen', async () => {
    const folder = await dataFolder(true);
    folders.push(folder);
    await startDriver(folder);
    const page = await openTill();
    await page.locator('[data-screen="DamagedOrLockedScreen"]').waitFor();
    expect(await page.locator('[data-screen="DamagedOrLockedScreen"]').getAttribute('data-kind')).toBe('data_locked');
    expect(await page.locator('.status-button').count()).toBe(0);
  });
});

describe.skipIf(!programs)('a till that is set up', () => {
  let office: DemoBackOffice;
  let folder: string;

  beforeAll(async () => {
    if (!programs) return;
    office = await DemoBackOffice.start();
    folder = await dataFolder();
    folders.push(folder);
    // Secrets in a file, so that the till opens again after the driver restarts.
    await startDriver(folder, { secretBackend: 1, env: office.env });
    await setUpTill(driver!, office);
  });

  afterAll(async () => {
    if (driver) await driver.finish();
    driver = null;
    await office?.stop();
  });

  test('shows the sign-in slot under the status strip', async () => {
    const page = await openTill();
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
    const page = await openTill();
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
    const page = await openTill();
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

  test('a damaged store shows the damaged screen', async () => {
    await finishDriver();
    await damageDatabase(folder);
    await startDriver(folder, { secretBackend: 1, env: office.env });
    const page = await openTill();
    await page.locator('[data-screen="DamagedOrLockedScreen"]').waitFor();
    expect(await page.locator('[data-screen="DamagedOrLockedScreen"]').getAttribute('data-kind')).toBe('damaged');
    expect(await page.locator('.status-button').count()).toBe(0);
  });
});

/** Overwrites pages in the middle of the till's database file (its first page, the header, stays). */
async function damageDatabase(folder: string) {
  const device = (await readFile(join(folder, 'current-device'), 'utf8')).trim();
  const files = await readdir(join(folder, device));
  const database = files.find((name) => name.endsWith('.db'));
  if (!database) throw new Error(`no database among ${files.join(', ')}`);
  const path = join(folder, device, database);
  const bytes = await readFile(path);
  const size = (await stat(path)).size;
  for (let at = 4096; at < size; at += 8192) bytes.fill(0x5a, at + 100, Math.min(at + 4000, size));
  await writeFile(path, bytes);
}
