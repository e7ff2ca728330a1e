// The setup wizard in Chromium against the real till core, through the loopback bridge, enrolling with the
// demo back office through the wizard's other-server path. Timers run on Playwright's clock.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { startLoopback, type Loopback } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback | null = null;

interface Opened {
  page: Page;
  // The commands the page called, in order.
  commands: string[];
}

async function openWizard(till: Loopback): Promise<Opened> {
  context = await browser.newContext({ reducedMotion: 'reduce', viewport: { width: 1366, height: 900 } });
  await context.route('**/*', (route) =>
    route.request().url().startsWith(till.url) ? route.continue() : route.abort(),
  );
  await till.install(context);
  const page = await context.newPage();
  const commands: string[] = [];
  page.on('request', (request) => {
    if (request.method() !== 'POST' || !request.url().endsWith(INVOKE_PATH)) return;
    const key = String((JSON.parse(request.postData() ?? '{}') as { key?: string }).key ?? '');
    commands.push(key.split('|').pop()!);
  });
  await page.clock.install();
  await page.goto(till.url);
  await page.locator('[data-screen="SetupWizard"]').waitFor();
  return { page, commands };
}

function step(page: Page) {
  return page.locator('[data-screen="SetupWizard"] .step:not([inert])').last();
}

async function heading(page: Page, text: string) {
  await step(page).getByRole('heading', { level: 1, name: text, exact: true }).waitFor();
}

/** The demo back office's address as a person would type it: without the API path. */
function typedAddress(till: Loopback): string {
  return till.backOffice!.url.replace(/\/api\/v1\/?$/, '');
}

async function chooseOtherServer(page: Page, address: string) {
  const logo = page.getByRole('button', { name: 'Vorlek', exact: true });
  for (let i = 0; i < 5; i++) await logo.click();
  await page.getByLabel('Use another server (Vorlek support only)').check();
  await page.getByLabel('Server address').fill(address);
}

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
  await loopback?.stop();
  loopback = null;
});

describe('setup wizard', () => {
  test('a new till is checked, approved and gets the shop data', async () => {
    loopback = await startLoopback({ till: 'enrolment' });
    const { page } = await openWizard(loopback);
    await heading(page, 'Set up this till');
    const checks = step(page).locator('.checks li');
    await expect.poll(() => checks.count()).toBe(3);
    expect(await step(page).locator('.checks .mark').allTextContents()).toEqual(['Fine', 'Fine', 'Fine']);

    expect(await page.getByText('Use another server (Vorlek support only)').count()).toBe(0);
    await chooseOtherServer(page, typedAddress(loopback));
    await page.getByRole('button', { name: 'Get an approval code' }).click();
    await heading(page, 'Approve this till');
    await step(page).locator('.code').waitFor();
    expect(await step(page).locator('.code').textContent()).toBe('DEMO-0001');
    const qr = step(page).getByRole('img', { name: 'QR code of the approval link' });
    await qr.waitFor();
    expect(await qr.evaluate((img: HTMLImageElement) => [img.width, img.height, img.naturalWidth])).toEqual([200, 200, 240]);

    await heading(page, 'Till approved');
    expect(await step(page).textContent()).toContain('Receipts start with DEMO-.');
    expect(await step(page).locator('.device').textContent()).toBe('Demo till');

    await heading(page, 'Shop data downloaded');
    expect(await step(page).locator('.percent').textContent()).toBe('Done');
    const groups = await step(page).locator('.groups li').allTextContents();
    expect(groups.map((g) => g.replace(/\s+/g, ' ').trim())).toEqual(
      expect.arrayContaining(['Staff 2 of 2', 'Products and services 4 of 4', 'Settings 1 of 1']),
    );
    expect(await step(page).getByRole('progressbar', { name: 'Download progress' }).getAttribute('aria-valuenow')).toBe(
      '100',
    );
    await page.getByRole('button', { name: 'Continue' }).click();
    await heading(page, 'Receipt printer');
    expect(await step(page).textContent()).toContain('Device 1 of 3');
  });

  test('a typed http address is refused without a call', async () => {
    loopback = await startLoopback({ till: 'enrolment' });
    const { page, commands } = await openWizard(loopback);
    await step(page).getByRole('button', { name: 'Get an approval code', disabled: false }).waitFor();
    await chooseOtherServer(page, typedAddress(loopback).replace('https://', 'http://'));
    await page.getByRole('button', { name: 'Get an approval code' }).click();
    await step(page).getByText('The address must start with https://.').waitFor();
    expect(commands).not.toContain('begin_enrolment');
    await heading(page, 'Set up this till');
  });

  test('a code from before a restart of the till shows as expired', async () => {
    loopback = await startLoopback({ till: 'enrolment' });
    const { page } = await openWizard(loopback);
    await step(page).getByRole('button', { name: 'Get an approval code', disabled: false }).waitFor();
    await page.clock.pauseAt(Date.now() + 60_000);
    await chooseOtherServer(page, typedAddress(loopback));
    await page.getByRole('button', { name: 'Get an approval code' }).click();
    await step(page).locator('.code').waitFor();
    await loopback.restartDriver();
    await page.clock.runFor(1000);
    await step(page).getByText('This code has expired.', { exact: true }).first().waitFor();
    await step(page).getByRole('button', { name: 'Get a new code' }).waitFor();
  });

  test('an enrolled till with its shop data but no setup stamp opens at the printer step', async () => {
    loopback = await startLoopback({ till: 'enrolment' });
    const driver = loopback.driver;
    const code = await driver.invoke('begin_enrolment', { apiBaseUrl: loopback.backOffice!.url });
    for (let poll = 0; ; poll++) {
      const answer = await driver.invoke<{ status: string }>('poll_enrolment', { code });
      if (answer.status === 'approved') break;
      if (poll > 20) throw new Error('the demo back office did not approve the till');
      await new Promise((wait) => setTimeout(wait, 200));
    }
    await driver.invoke('bootstrap');
    const { page } = await openWizard(loopback);
    await heading(page, 'Receipt printer');
    expect(await page.locator('[data-screen="SetupWizard"]').getAttribute('data-step')).toBe('printer');
  });
});
