// The setup wizard in Chromium against the real till core, through the loopback bridge, enrolling with the
// demo back office through the wizard's other-server path. Timers run on Playwright's clock.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { DEMO_STAFF, startLoopback, type Loopback } from './loopback';
import { tillContext } from './loopback/till_context';
import { INVOKE_PATH } from './loopback/page_shell';

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback | null = null;

interface Opened {
  page: Page;
  // The commands the page called, in order.
  commands: string[];
}

/** Opens the page on the till; with `paused` the page's clock stands still from the start. */
async function openWizard(till: Loopback, paused = false): Promise<Opened> {
  context = await tillContext(browser, till, { reducedMotion: 'reduce', viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  const commands: string[] = [];
  page.on('request', (request) => {
    if (request.method() !== 'POST' || !request.url().endsWith(INVOKE_PATH)) return;
    const key = String((JSON.parse(request.postData() ?? '{}') as { key?: string }).key ?? '');
    commands.push(key.split('|').pop()!);
  });
  await page.clock.install();
  if (paused) await page.clock.pauseAt(Date.now() + 1000);
  await page.goto(till.url);
  await page.locator('[data-screen="SetupWizard"]').waitFor();
  return { page, commands };
}

/** Resolves once the page has the answer of its next call of `command`. */
function answered(page: Page, command: string) {
  return page.waitForResponse(
    (response) =>
      response.url().endsWith(INVOKE_PATH) &&
      (JSON.parse(response.request().postData() ?? '{}') as { key?: string }).key === `plugin:vorlek-pos|${command}`,
  );
}

/** Runs the page's clock on by `ms` and waits for the call it makes. */
async function runUntilCalled(page: Page, ms: number, command: string) {
  const call = answered(page, command);
  await page.clock.runFor(ms);
  await call;
}

/** Enrols the driver's till with the demo back office, as the wizard's approval step would. */
async function enrol(till: Loopback) {
  const code = await till.driver.invoke('begin_enrolment', { apiBaseUrl: till.backOffice!.url });
  for (let poll = 0; ; poll++) {
    const answer = await till.driver.invoke<{ status: string }>('poll_enrolment', { code });
    if (answer.status === 'approved') return;
    if (poll > 20) throw new Error('the demo back office did not approve the till');
    await new Promise((wait) => setTimeout(wait, 200));
  }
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
  test('a new till is checked, approved after one pending poll and gets the shop data', async () => {
    loopback = await startLoopback({ till: 'enrolment' });
    await loopback.scenario({
      enrolment: { user_code: 'ABCDEFG', pending: 1, device_name: 'Front counter', receipt_prefix: 'T1-' },
    });
    const { page } = await openWizard(loopback);
    await heading(page, 'Set up this till');
    const checks = step(page).locator('.checks li');
    await expect.poll(() => checks.count()).toBe(3);
    expect(await step(page).locator('.checks .mark').allTextContents()).toEqual(['Fine', 'Fine', 'Fine']);

    expect(await page.getByText('Use another server (Vorlek support only)').count()).toBe(0);
    await chooseOtherServer(page, typedAddress(loopback));
    // The core dates the code by its own clock: the page's runs 30 s ahead, so a slow answer still reads 10 minutes.
    await page.clock.pauseAt(Date.now() + 30_000);
    await page.getByRole('button', { name: 'Get an approval code' }).click();
    await heading(page, 'Approve this till');
    await step(page).locator('.code').waitFor();
    expect(await step(page).locator('.code').textContent()).toBe('ABCD-EFG');
    const qr = step(page).getByRole('img', { name: 'QR code of the approval link' });
    await qr.waitFor();
    expect(await qr.evaluate((img: HTMLImageElement) => [img.width, img.height, img.naturalWidth])).toEqual([200, 200, 240]);
    expect(await step(page).textContent()).toContain('Code expires in 10 minutes.');

    await runUntilCalled(page, 1000, 'poll_enrolment');
    await step(page).getByText('Waiting for approval.', { exact: true }).first().waitFor();
    expect(await step(page).getByRole('heading', { level: 1 }).textContent()).toBe('Approve this till');
    await runUntilCalled(page, 7000, 'poll_enrolment');
    await heading(page, 'Till approved');
    await step(page).getByText('Receipts start with T1-.').waitFor();
    expect(await step(page).locator('.device').textContent()).toBe('Front counter');

    await page.clock.runFor(1200);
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

  test.each([
    { outcome: 'access_denied' as const, shown: 'A manager said no to this till.' },
    { outcome: 'expired_token' as const, shown: 'This code has expired.' },
  ])('the answer $outcome shows $shown and a new code can be had', async ({ outcome, shown }) => {
    loopback = await startLoopback({ till: 'enrolment' });
    await loopback.scenario({ enrolment: { outcome } });
    const { page, commands } = await openWizard(loopback);
    await step(page).getByRole('button', { name: 'Get an approval code', disabled: false }).waitFor();
    await page.clock.pauseAt(Date.now() + 1000);
    await chooseOtherServer(page, typedAddress(loopback));
    await page.getByRole('button', { name: 'Get an approval code' }).click();
    await step(page).locator('.code').waitFor();
    await runUntilCalled(page, 1000, 'poll_enrolment');
    await step(page).locator('.notice strong', { hasText: shown }).waitFor();
    await page.clock.runFor(30_000);
    expect(commands.filter((c) => c === 'poll_enrolment')).toHaveLength(1);
    await loopback.scenario({ enrolment: {} });
    await step(page).getByRole('button', { name: 'Get a new code' }).click();
    await step(page).locator('.code').waitFor();
    expect(commands.filter((c) => c === 'begin_enrolment')).toHaveLength(2);
  });

  test('a download failing once counts down, and "Try again now" downloads at once', async () => {
    loopback = await startLoopback({
      till: 'enrolment',
      scenario: { branch: { fail_once: [{ entity: 'catalogue_item', page: 1 }] } },
    });
    await enrol(loopback);
    const { page } = await openWizard(loopback, true);
    await heading(page, "Downloading the shop's data");
    await step(page).getByText('Trying again in 10 seconds.').waitFor();
    expect(await step(page).locator('.notice.error').count()).toBe(1);
    await page.clock.runFor(1000);
    await step(page).getByText('Trying again in 9 seconds.').waitFor();
    await step(page).getByRole('button', { name: 'Try again now' }).click();
    await heading(page, 'Shop data downloaded');
    expect(await step(page).getByText(/Trying again/).count()).toBe(0);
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
    await enrol(loopback);
    await loopback.driver.invoke('bootstrap');
    const { page } = await openWizard(loopback);
    await heading(page, 'Receipt printer');
    expect(await page.locator('[data-screen="SetupWizard"]').getAttribute('data-step')).toBe('printer');
  });

  test('switching business from the sign-in screen lands at the approval with the owner\'s instructions', async () => {
    const manager = {
      uuid: DEMO_STAFF.manager.uuid,
      name: DEMO_STAFF.manager.name,
      role: 'manager',
      pin: DEMO_STAFF.manager.pin,
      permissions: ['tenant.pos.devices.manage', 'tenant.pos.shifts.manage'],
    };
    loopback = await startLoopback({ till: 'set_up', scenario: { branch: { staff: [manager] } } });
    context = await tillContext(browser, loopback, { reducedMotion: 'reduce', viewport: { width: 1366, height: 900 } });
    const page = await context.newPage();
    const commands: string[] = [];
    page.on('request', (request) => {
      if (request.method() !== 'POST' || !request.url().endsWith(INVOKE_PATH)) return;
      commands.push(String((JSON.parse(request.postData() ?? '{}') as { key?: string }).key).split('|').pop()!);
    });
    await page.clock.install();
    await page.goto(loopback.url);
    await page.locator('[data-screen="NameSignInScreen"]').waitFor();
    await page.getByRole('button', { name: 'Switch business' }).click();
    for (const digit of manager.pin) await page.locator('[role="dialog"] .pin-pad .keys button', { hasText: digit }).first().click();
    await page.getByText('Everything is synced.').waitFor();
    await page.clock.pauseAt(Date.now() + 1000);
    await page.getByRole('button', { name: /^Sign out of / }).click();
    await page.locator('[data-screen="SetupWizard"]').waitFor();
    await heading(page, 'Approve this till');
    await step(page).locator('.code').waitFor();
    expect((await step(page).textContent())!.replace(/\s+/g, ' ')).toContain(
      'Sign in as the business owner and enter this code at 127.0.0.1/activate',
    );
    const qr = step(page).getByRole('img', { name: 'QR code of the approval link' });
    await qr.waitFor();
    expect(await qr.evaluate((img: HTMLImageElement) => [img.width, img.height])).toEqual([168, 168]);
    expect(commands).not.toContain('system_check');
    const switching = await page.evaluate(() => localStorage.getItem('vorlek-till.switching-business'));
    expect(JSON.parse(switching ?? 'null')).toMatchObject({ server: loopback.backOffice!.url });

    await runUntilCalled(page, 1000, 'poll_enrolment');
    await heading(page, 'Till approved');
    expect(await page.evaluate(() => localStorage.getItem('vorlek-till.switching-business'))).toBeNull();
  });
});
