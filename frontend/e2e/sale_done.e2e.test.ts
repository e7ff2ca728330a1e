// The sale-done screen in Chromium against the real till core with its workers running, on a till set up from a
// generated shop of the demo back office: two receipt printers on loopback listeners (one that takes the receipt,
// one where nothing listens), the change, the points of a loyalty customer, the receipt preview, a receipt that
// does not print under Playwright's clock, moving it to the other printer, and starting the next sale. Then an
// item picture that the picture worker downloads from the back office and keeps, shown once the worker announces
// it. One page serves every test.
import { createServer, type Server } from 'node:net';
import type { AddressInfo } from 'node:net';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, startLoopback, type Loopback, type ShopItem } from './loopback';
import { CASHIER, cartLines, openSale, searchField, SHOP_STAFF } from './sale_shop';
import { networkReceiptPrinter } from './printers';
import { scanBurst } from './scanner';

interface PrinterRecord {
  id: string;
  name: string;
  address: string;
  is_default: boolean;
  [field: string]: unknown;
}

// A loyalty program that gives 1500 points a visit, and a customer to earn them.
const CUSTOMER = { uuid: 'shop-customer', phone: '254712345678', name: 'Akinyi Odhiambo', is_active: true };
const VISIT_RULE = { uuid: 'shop-visit', name: 'Every visit', type: 'visit', priority: 1, config: { points_awarded: 1500 } };
const LOYALTY = { program: { is_active: true }, rules: [{ ...VISIT_RULE, is_active: true }] };
const SHOP = {
  shop: { items: 20, out_of_stock: 0 },
  staff: SHOP_STAFF,
  entities: { customer: [CUSTOMER], loyalty_rules: [LOYALTY] },
};

let browser: Browser;
let loopback: Loopback;
let context: BrowserContext;
let page: Page;
let listener: Server;
let received: Buffer[] = [];
let takingAddress: string;
let deadAddress: string;

function receiptPrinter(name: string, address: string): PrinterRecord {
  return networkReceiptPrinter(name, address);
}

async function printers(): Promise<PrinterRecord[]> {
  return loopback.driver.invoke<PrinterRecord[]>('printers');
}

async function makeDefault(address: string) {
  const printer = (await printers()).find((p) => p.address === address)!;
  await loopback.driver.invoke('save_printer', { printer: { ...printer, is_default: true } });
}

/** A port on 127.0.0.1 where nothing listens. */
async function closedPort(): Promise<number> {
  const probe = createServer();
  await new Promise<void>((done) => probe.listen(0, '127.0.0.1', done));
  const { port } = probe.address() as AddressInfo;
  await new Promise((done) => probe.close(done));
  return port;
}

function doneScreen() {
  return page.getByRole('dialog', { name: 'Sale complete' });
}

function receiptNote() {
  return doneScreen().getByRole('region', { name: 'Receipt' }).getByRole('status');
}

/** Scans the item by typing its barcode into the search field. */
async function addItem(item: ShopItem) {
  await searchField(page).fill(item.barcode!);
  await searchField(page).press('Enter');
  await cartLines(page).locator('.name', { hasText: item.name }).waitFor();
}

/** Sells the item for cash of `shillings` and waits for the sale-done screen. */
async function sell(item: ShopItem, shillings: string) {
  await addItem(item);
  await page.getByRole('button', { name: /^Pay KES/ }).and(page.locator(':enabled')).click();
  const pay = page.getByRole('dialog', { name: 'Pay' });
  await pay.getByRole('textbox', { name: 'Cash handed over in KES' }).fill(shillings);
  await pay.getByRole('button', { name: 'Add cash' }).click();
  await pay.getByRole('button', { name: 'Complete sale' }).and(page.locator(':enabled')).click();
  await doneScreen().waitFor();
}

/** A scanner: the code's keys and Enter in one burst. */
async function scan(code: string) {
  await scanBurst(page, code);
}

beforeAll(async () => {
  browser = await launchChromium();
  listener = createServer((socket) => socket.on('data', (chunk) => received.push(chunk)));
  await new Promise<void>((done) => listener.listen(0, '127.0.0.1', done));
  takingAddress = `127.0.0.1:${(listener.address() as AddressInfo).port}`;
  deadAddress = `127.0.0.1:${await closedPort()}`;

  loopback = await startLoopback({ till: 'set_up', workers: true, scenario: { branch: SHOP } });
  const session = await signIn(loopback.driver, CASHIER);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
  await loopback.driver.invoke('save_printer', { printer: receiptPrinter('Front counter', deadAddress) });
  await loopback.driver.invoke('save_printer', { printer: receiptPrinter('Back counter', takingAddress) });
  ({ context, page } = await openSale(browser, loopback, CASHIER, (p) => p.clock.install()));
});

afterAll(async () => {
  await context?.close();
  await loopback?.stop();
  await browser?.close();
  await new Promise((done) => listener?.close(done));
});

describe('sale done', () => {
  test('a cash sale shows the change due and its receipt, "Printed" once printed; Enter starts the next sale', async () => {
    await makeDefault(takingAddress);
    received = [];
    const item = loopback.shop!.pieces[0];
    await sell(item, '100');
    const change = doneScreen().locator('.change');
    expect((await change.innerText()).replace(/\s+/g, ' ')).toBe('Change due KES 50');
    const heading = doneScreen().locator('.card').getByText(/^Receipt \S+$/);
    const number = (await heading.textContent())!.slice('Receipt '.length);
    const lines = doneScreen().getByRole('list', { name: 'Receipt lines' });
    await lines.getByText(item.name).first().waitFor();
    expect(await lines.textContent()).toContain(number);

    await receiptNote().filter({ hasText: /^Printed$/ }).waitFor();
    expect(Buffer.concat(received).includes(Buffer.from(number))).toBe(true);
    await page.keyboard.press('Enter');
    await doneScreen().waitFor({ state: 'detached' });
    await page.locator('.cart .empty-text', { hasText: 'No items' }).waitFor();
  });

  test('a scan on the sale-done screen starts the next sale with the scanned item', async () => {
    const [first, second] = loopback.shop!.pieces;
    await sell(first, '100');
    await scan(second.barcode!);
    await doneScreen().waitFor({ state: 'detached' });
    await cartLines(page).locator('.name', { hasText: second.name }).waitFor();
    expect(await cartLines(page).count()).toBe(1);
    await page.getByRole('button', { name: 'Void the sale' }).click();
    const confirm = page.getByRole('dialog', { name: 'Void this sale' });
    await confirm.getByRole('button', { name: 'Void the sale' }).click();
    await page.locator('.cart .empty-text', { hasText: 'No items' }).waitFor();
  });

  test('a sale to a customer of the loyalty program reads "About 1,500 points."', async () => {
    await page.keyboard.press('F3');
    const dialog = page.getByRole('dialog', { name: 'Customer' });
    await dialog.getByRole('textbox', { name: 'Phone number' }).fill('0712345678');
    await dialog.getByRole('button', { name: 'Find customer' }).click();
    await dialog.getByRole('button', { name: 'Use this customer' }).click();
    await dialog.waitFor({ state: 'detached' });
    await sell(loopback.shop!.pieces[3], '1000');
    await doneScreen().getByText('About 1,500 points.').waitFor();
    await page.keyboard.press('Enter');
    await doneScreen().waitFor({ state: 'detached' });
  });

  test('a printer that does not answer: "Receipt did not print" after 130 s; another printer used from now on prints it', async () => {
    await makeDefault(deadAddress);
    received = [];
    await sell(loopback.shop!.pieces[1], '500');
    await receiptNote().filter({ hasText: 'Printing…' }).waitFor();
    const failed = doneScreen().getByText('Receipt did not print');
    await page.clock.runFor(125_000);
    expect(await failed.count()).toBe(0);
    await page.clock.runFor(6_000);
    await failed.waitFor();

    await doneScreen().getByRole('button', { name: 'Choose another printer' }).click();
    const choose = page.getByRole('dialog', { name: 'Choose another printer' });
    await choose.getByRole('button', { name: `Back counter · ${takingAddress}` }).click();
    const fromNowOn = page.getByRole('dialog', { name: 'Use Back counter from now on?' });
    await fromNowOn.getByRole('button', { name: 'Use it from now on' }).click();
    await receiptNote().filter({ hasText: /^Printed$/ }).waitFor();
    expect(received.length).toBeGreaterThan(0);
    expect((await printers()).map((p) => [p.name, p.is_default])).toEqual(
      expect.arrayContaining([
        ['Back counter', true],
        ['Front counter', false],
      ]),
    );
    await page.keyboard.press('Enter');
    await doneScreen().waitFor({ state: 'detached' });
  });
});

// An 8 × 8 PNG of one colour.
const PICTURE = 'iVBORw0KGgoAAAANSUhEUgAAAAgAAAAICAIAAABLbSncAAAAEUlEQVR4nGM4UaGBFTEMLQkAUtVaAV8W4QQAAAAASUVORK5CYII=';

describe('item pictures', () => {
  test('a picture kept by the picture worker appears on its tile after "images_changed"', async () => {
    const item = loopback.shop!.pieces[2];
    await page.getByRole('tablist', { name: 'Categories' }).getByRole('tab', { name: /^All items/ }).click();
    const tile = page.locator('.tile', { has: page.getByRole('button', { name: new RegExp(`^Add ${item.name},`) }) });
    await tile.waitFor();
    expect(await tile.locator('img').count()).toBe(0);

    const picturePath = '/api/v1/pictures/item.png';
    const address = new URL(loopback.backOffice!.url).origin + picturePath;
    const data = {
      ...item,
      kind: 'product',
      category_uuid: loopback.shop!.categories[0].uuid,
      stock_unit_uuid: 'gen-unit-pc',
      is_active: true,
      image_url: address,
    };
    const changes = [{ seq: 2, entity: 'catalogue_item', operation: 'upsert', key: item.uuid, data }];
    const announced = loopback.events.length;
    await loopback.scenario({
      branch: SHOP,
      answers: [
        { path: '/api/v1/pos/changes', times: 1, body: { changes, next_since: 2, has_more: false } },
        { path: picturePath, content_type: 'image/png', body_base64: PICTURE },
      ],
    });
    await loopback.driver.invoke('sync_now');
    const imagesChanged = () => loopback.events.slice(announced).some((event) => event.line.includes('"images_changed"'));
    await expect.poll(imagesChanged, { timeout: 20_000 }).toBe(true);
    const picture = tile.locator('img');
    await picture.waitFor();
    await expect.poll(() => picture.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth > 0)).toBe(true);
  });
});
