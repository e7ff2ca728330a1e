// The setup wizard's device steps and summary in Chromium against the real till core, on a till enrolled with
// the demo back office and holding its shop data: no printer and a scanner, or a network printer on a
// loopback listener with its cash drawer. Timers and the scanner's key times run on Playwright's clock.
import { createServer, type Server } from 'node:net';
import type { AddressInfo } from 'node:net';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { startLoopback, type Loopback } from './loopback';
import { tillContext } from './loopback/till_context';
import { networkReceiptPrinter } from './printers';

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback | null = null;
let listener: Server | null = null;

interface PrinterRecord {
  id: string;
  name: string;
  role: string;
  drawer_pin: number | null;
}

async function setUpTill(workers = false): Promise<Loopback> {
  const till = await startLoopback({ till: 'enrolment', workers });
  const code = await till.driver.invoke('begin_enrolment', { apiBaseUrl: till.backOffice!.url });
  for (let poll = 0; ; poll++) {
    const answer = await till.driver.invoke<{ status: string }>('poll_enrolment', { code });
    if (answer.status === 'approved') break;
    if (poll > 20) throw new Error('the demo back office did not approve the till');
    await new Promise((wait) => setTimeout(wait, 200));
  }
  await till.driver.invoke('bootstrap');
  return till;
}

async function openWizard(till: Loopback): Promise<Page> {
  context = await tillContext(browser, till, { reducedMotion: 'reduce', viewport: { width: 1366, height: 900 } });
  const page = await context.newPage();
  await page.clock.install();
  await page.goto(till.url);
  await page.locator('[data-screen="SetupWizard"]').waitFor();
  return page;
}

function step(page: Page) {
  return page.locator('[data-screen="SetupWizard"] .step:not([inert])').last();
}

async function heading(page: Page, text: string) {
  await step(page).getByRole('heading', { level: 1, name: text, exact: true }).waitFor();
}

async function summary(page: Page): Promise<string[]> {
  const facts = step(page).locator('dl.facts').last();
  await facts.waitFor();
  return facts.locator('dd').allTextContents();
}

/** A printer on 127.0.0.1 that keeps every byte it is sent. */
async function startPrinter(): Promise<{ port: number; received: () => Buffer }> {
  const chunks: Buffer[] = [];
  listener = createServer((socket) => socket.on('data', (chunk) => chunks.push(chunk)));
  await new Promise<void>((done) => listener!.listen(0, '127.0.0.1', done));
  return { port: (listener.address() as AddressInfo).port, received: () => Buffer.concat(chunks) };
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
  await new Promise((done) => (listener ? listener.close(done) : done(undefined)));
  listener = null;
});

describe('setup wizard devices', () => {
  test('without a printer, a scanner burst is saved and the summary leads to sign-in', async () => {
    loopback = await setUpTill();
    await loopback.driver.invoke('save_printer', {
      printer: networkReceiptPrinter('Old counter printer', '127.0.0.1:9', { is_default: true }),
    });
    const page = await openWizard(loopback);
    await heading(page, 'Receipt printer');
    await step(page).getByRole('button', { name: 'Skip, no printer' }).click();
    await heading(page, 'Barcode scanner');
    expect(await step(page).textContent()).toContain('Device 3 of 3');
    const printers = await loopback.driver.invoke<PrinterRecord[]>('printers');
    expect(printers.filter((p) => p.role === 'receipt')).toEqual([]);

    await step(page).getByText('Scan any barcode now.').waitFor();
    await page.clock.pauseAt(Date.now() + 1000);
    for (const key of '400123') {
      await page.keyboard.press(key);
      await page.clock.runFor(10);
    }
    await page.keyboard.press('Enter');
    await step(page).getByText('Scanner works.', { exact: true }).waitFor();
    expect(await step(page).locator('.code').textContent()).toBe('400123');
    await page.clock.resume();
    await step(page).getByRole('button', { name: 'Save scanner' }).click();
    await heading(page, 'This till is ready');
    expect(await summary(page)).toEqual(['None', 'None', 'Works']);
    const preferences = await loopback.driver.invoke<Record<string, unknown>>('local_preferences');
    expect(preferences).toMatchObject({ scanner_suffix: 'enter', scanner_max_gap_ms: 20, scanner_min_length: 6 });

    await step(page).getByRole('button', { name: 'Go to sign-in' }).click();
    await page.locator('[data-screen="NameSignInScreen"]').waitFor();
  });

  test('Enter in the typed address field uses that address', async () => {
    loopback = await setUpTill();
    const page = await openWizard(loopback);
    await heading(page, 'Receipt printer');
    await step(page).getByPlaceholder('192.168.1.50').fill('127.0.0.1:9');
    await step(page).getByPlaceholder('192.168.1.50').press('Enter');
    await step(page).getByText('Network printer at 127.0.0.1:9', { exact: true }).waitFor();
  });

  test('a network printer opens its drawer on pin 2, and the summary shows the drawer connected', async () => {
    const printer = await startPrinter();
    loopback = await setUpTill(true);
    const page = await openWizard(loopback);
    await heading(page, 'Receipt printer');
    await step(page).getByPlaceholder('192.168.1.50').fill(`127.0.0.1:${printer.port}`);
    await step(page).getByRole('button', { name: 'Use this address' }).click();
    await step(page).getByRole('button', { name: 'Use this printer', disabled: false }).click();
    await heading(page, 'Cash drawer');
    await step(page).getByText(`Is a cash drawer plugged into Network printer at 127.0.0.1:${printer.port}?`).first().waitFor();

    await step(page).getByRole('button', { name: 'Open the drawer' }).click();
    await step(page).getByText('Did the drawer open?').first().waitFor();
    await expect
      .poll(() => printer.received().includes(Buffer.from([0x1b, 0x70, 0x00])), { timeout: 20_000 })
      .toBe(true);
    await step(page).getByRole('button', { name: 'Yes, it opened' }).click();
    await heading(page, 'Barcode scanner');
    expect(await step(page).textContent()).toContain('Device 3 of 3');
    const printers = await loopback.driver.invoke<PrinterRecord[]>('printers');
    expect(printers.map((p) => [p.role, p.drawer_pin])).toEqual([['receipt', 2]]);

    await step(page).getByRole('button', { name: 'Skip, no scanner' }).click();
    await heading(page, 'This till is ready');
    expect(await summary(page)).toEqual([`Network printer at 127.0.0.1:${printer.port}`, 'Connected', 'None']);
  });
});
