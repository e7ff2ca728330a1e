// The Settings dialog's receipt printer, cash drawer and label printer sections in Chromium against the real till
// core, with the print worker running: network printers are listeners on 127.0.0.1 that keep the bytes they are
// sent. Without a shift (as on a kitchen screen till) the dialog is mounted on a test page of its own; with one it
// opens from the sale screen's menu.
import { createServer, type Server, type Socket } from 'node:net';
import type { AddressInfo } from 'node:net';
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, startLoopback, type Loopback } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { bundleForPage, exposeModule } from './loopback/page_modules';
import { tillContext } from './loopback/till_context';
import type * as SettingsPage from './pages/settings_dialog';
import { MANAGER, openSale, SHOP_STAFF } from './sale_shop';

declare global {
  interface Window {
    settingsPage: typeof SettingsPage;
  }
}

const PAGE_MODULE = '/__test/settings_dialog.js';

interface PrinterRecord {
  id: string;
  role: string;
  address: string;
  paper_width_mm: number;
  characters_per_line: number;
  drawer_pin: number | null;
  label_language: string | null;
  label_width_mm: number | null;
  label_height_mm: number | null;
}

interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** A network printer on 127.0.0.1: the bytes of each connection, in order. */
interface FakePrinter {
  address: string;
  connections: () => Buffer[];
  all: () => Buffer;
}

let browser: Browser;
let loopback: Loopback;
let context: BrowserContext | null = null;
const listeners: Server[] = [];
const sockets = new Set<Socket>();

async function startPrinter(): Promise<FakePrinter> {
  const received: Buffer[][] = [];
  const listener = createServer((socket) => {
    const chunks: Buffer[] = [];
    received.push(chunks);
    sockets.add(socket);
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('close', () => sockets.delete(socket));
  });
  listeners.push(listener);
  await new Promise<void>((done) => listener.listen(0, '127.0.0.1', done));
  const connections = () => received.map((chunks) => Buffer.concat(chunks));
  return {
    address: `127.0.0.1:${(listener.address() as AddressInfo).port}`,
    connections,
    all: () => Buffer.concat(connections()),
  };
}

/** Every till call the page sends, with its arguments. */
function recordCalls(page: Page): Call[] {
  const calls: Call[] = [];
  page.on('request', (request) => {
    if (!request.url().endsWith(INVOKE_PATH)) return;
    const { key, args } = JSON.parse(request.postData() ?? '{}') as { key?: string; args?: string };
    calls.push({ command: (key ?? '').replace(/^plugin:[^|]*\|/, ''), args: JSON.parse(args ?? '{}') });
  });
  return calls;
}

function printers(): Promise<PrinterRecord[]> {
  return loopback.driver.invoke<PrinterRecord[]>('printers');
}

async function choose(dialog: Locator, section: string): Promise<void> {
  await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: section, exact: true }).click();
  await dialog.getByRole('heading', { name: section, exact: true }).waitFor();
}

async function typeAddress(dialog: Locator, address: string): Promise<void> {
  await dialog.getByPlaceholder('192.168.1.50').fill(address);
  await dialog.getByRole('button', { name: 'Use this address' }).click();
}

beforeAll(async () => {
  let pageModule: string;
  [browser, pageModule] = await Promise.all([launchChromium(), bundleForPage('e2e/pages/settings_dialog.ts')]);
  loopback = await startLoopback({
    till: 'set_up',
    workers: true,
    scenario: { branch: { shop: { items: 8 }, staff: SHOP_STAFF } },
  });
  loopback.serveModule(PAGE_MODULE, pageModule);
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
  for (const socket of sockets) socket.destroy();
  await Promise.all(listeners.map((listener) => new Promise((done) => listener.close(done))));
});

afterEach(async () => {
  await context?.close();
  context = null;
});

describe('printers and the drawer without a shift', () => {
  test('a typed printer prints its test page, is saved with its paper, opens its drawer on pin 2; a label printer follows', async () => {
    const receipt = await startPrinter();
    const labels = await startPrinter();
    context = await tillContext(browser, loopback);
    const page = await context.newPage();
    const calls = recordCalls(page);
    await page.goto(loopback.url);
    await exposeModule(page, PAGE_MODULE, 'settingsPage');
    await page.evaluate(([uuid, pin]) => window.settingsPage.showSettings(uuid, pin), [MANAGER.uuid, MANAGER.pin]);
    const dialog = page.locator('#settings-test').getByRole('dialog', { name: 'Settings' });
    await dialog.waitFor();

    await choose(dialog, 'Cash drawer');
    await dialog.getByText('Set up the receipt printer first.').waitFor();

    await choose(dialog, 'Receipt printer');
    for (const bad of ['http://192.168.1.50', '192.168.1.50:910000']) {
      await typeAddress(dialog, bad);
      await dialog
        .getByRole('alert')
        .filter({ hasText: 'Type the printer address, like 192.168.1.50 or 192.168.1.50:9100.' })
        .waitFor();
    }
    await typeAddress(dialog, receipt.address);
    await dialog.getByText(`Network printer at ${receipt.address}`).waitFor();
    const letters = dialog.locator('.letters');
    await dialog.getByRole('button', { name: '58 mm' }).click();
    expect(await letters.textContent()).toBe('32');
    const fewer = dialog.getByRole('button', { name: 'Fewer letters per line' });
    const more = dialog.getByRole('button', { name: 'More letters per line' });
    while (await fewer.isEnabled()) await fewer.click();
    expect(await letters.textContent()).toBe('24');
    while (await more.isEnabled()) await more.click();
    expect(await letters.textContent()).toBe('64');

    await dialog.getByRole('button', { name: 'Print a test page' }).click();
    await dialog.getByText('If the ruler does not fit on one line, lower the letters per line.').waitFor();
    await expect.poll(() => receipt.all().toString('latin1').includes('Test page'), { timeout: 20_000 }).toBe(true);
    const testPage = receipt.connections()[0];
    expect([...testPage.subarray(0, 5)]).toEqual([0x1b, 0x40, 0x1b, 0x74, 0x13]);
    expect(testPage.toString('latin1')).toContain('Test page');

    await dialog.getByRole('button', { name: 'Use this printer' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Receipt printer saved.' }).waitFor();
    expect(await printers()).toEqual([
      expect.objectContaining({ role: 'receipt', address: receipt.address, paper_width_mm: 58, characters_per_line: 64 }),
    ]);

    await choose(dialog, 'Cash drawer');
    await dialog.getByText(`Drawer connected to Network printer at ${receipt.address}.`).waitFor();
    await dialog.getByRole('button', { name: 'Pin 2' }).click();
    await dialog.getByRole('button', { name: 'Pin 2', pressed: true }).waitFor();
    expect((await printers())[0].drawer_pin).toBe(2);
    const kick = Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa]);
    const before = receipt.all().length;
    await dialog.getByRole('button', { name: 'Test the drawer' }).click();
    await dialog.getByRole('status').filter({ hasText: 'If the drawer did not open, try the other pin.' }).waitFor();
    expect(calls.filter((c) => c.command === 'test_cash_drawer' || c.command === 'open_drawer')).toEqual([
      { command: 'test_cash_drawer', args: { printerId: (await printers())[0].id, pin: 2 } },
    ]);
    await expect.poll(() => receipt.all().subarray(before).toString('hex'), { timeout: 20_000 }).toBe(kick.toString('hex'));
    expect(await dialog.getByText('Shows on the shift report.').count()).toBe(0);

    await choose(dialog, 'Label printer');
    await typeAddress(dialog, labels.address);
    await dialog.getByRole('button', { name: 'TSPL', pressed: true }).waitFor();
    expect(await dialog.getByLabel('Label width (mm)').inputValue()).toBe('50');
    expect(await dialog.getByLabel('Label height (mm)').inputValue()).toBe('30');
    await dialog.getByRole('button', { name: 'Print a test page' }).click();
    await expect.poll(() => labels.all().toString('latin1'), { timeout: 20_000 }).toMatch(/^SIZE 50 mm,30 mm[^]*PRINT/);
    await dialog.getByRole('button', { name: 'Use this printer' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Label printer saved.' }).waitFor();
    const label = (await printers()).find((p) => p.role === 'label');
    expect(label).toMatchObject({
      address: labels.address,
      paper_width_mm: 80,
      label_language: 'tspl',
      label_width_mm: 50,
      label_height_mm: 30,
    });
  });
});

describe('the drawer test with a shift open', () => {
  test('opens the drawer with the settings reason and says it shows on the shift report', async () => {
    const receipt = await startPrinter();
    const saved = (await printers()).find((p) => p.role === 'receipt')!;
    await loopback.driver.invoke('save_printer', { printer: { ...saved, address: receipt.address, drawer_pin: 2 } });
    const session = await signIn(loopback.driver, MANAGER);
    await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
    const sale = await openSale(browser, loopback, MANAGER);
    context = sale.context;
    const { page } = sale;
    const calls = recordCalls(page);
    await page.getByRole('button', { name: 'Menu' }).first().click();
    await page.getByRole('dialog', { name: 'Menu' }).getByRole('button', { name: 'Settings' }).click();
    const dialog = page.getByRole('dialog', { name: 'Settings' });
    await choose(dialog, 'Cash drawer');
    await dialog.getByText('Shows on the shift report.').waitFor();
    await dialog.getByRole('button', { name: 'Test the drawer' }).click();
    await dialog.getByRole('status').filter({ hasText: 'If the drawer did not open, try the other pin.' }).waitFor();
    expect(calls.filter((c) => c.command === 'test_cash_drawer' || c.command === 'open_drawer')).toEqual([
      { command: 'open_drawer', args: expect.objectContaining({ reason: 'Drawer test from settings' }) },
    ]);
    await expect.poll(() => receipt.all().includes(Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa])), { timeout: 20_000 }).toBe(true);
  });
});
