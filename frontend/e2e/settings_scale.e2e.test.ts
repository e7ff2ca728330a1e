// The Settings dialog's scale section and the sale screen's weighing dialog in Chromium against the real till
// core, with the driver playing an 8217 scale (1.250 kg on it) on a pseudo-terminal that it lists among the
// serial ports. The tests follow one another on one connection: a pseudo-terminal keeps no parity, so a second
// open of it with the 8217's 7 data bits and even parity changes nothing and is refused with EINVAL.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn, startLoopback, type Loopback, type ShopSummary } from './loopback';
import { MANAGER, openSale, searchField, SHOP_STAFF } from './sale_shop';

interface SerialPortEntry {
  port: string;
}

interface ScaleEntry {
  id: string;
  config: { capacity_grams: number; division_grams: number; protocol: string; serial: { port: string; baud_rate: number } };
}

let browser: Browser;
let loopback: Loopback;
let shop: ShopSummary;
let port: string;
let context: BrowserContext | null = null;

async function openSettings(page: Page): Promise<Locator> {
  await page.getByRole('button', { name: 'Menu' }).first().click();
  await page.getByRole('dialog', { name: 'Menu' }).getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'Scale', exact: true }).click();
  await dialog.getByRole('heading', { name: 'Scale', exact: true }).waitFor();
  return dialog;
}

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await startLoopback({
    till: 'set_up',
    scaleSimulator: true,
    scenario: { branch: { shop: { items: 8 }, staff: SHOP_STAFF } },
  });
  shop = loopback.shop!;
  const ports = await loopback.driver.invoke<SerialPortEntry[]>('serial_ports');
  const played = ports.find((entry) => entry.port.startsWith('/dev/pts/'));
  if (!played) throw new Error(`the driver lists no played scale: ${JSON.stringify(ports)}`);
  port = played.port;
  const session = await signIn(loopback.driver, MANAGER);
  await loopback.driver.invoke('open_shift', { session, openingFloatCents: 0, floatSource: 'drawer', floatNote: null });
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

describe('the scale section and the weighing dialog', () => {
  test('sets the line by the scale type, checks the plate and the frame description, saves and reads the scale', async () => {
    const sale = await openSale(browser, loopback, MANAGER);
    context = sale.context;
    const dialog = await openSettings(sale.page);
    await dialog.getByText('No scale is set up.').waitFor();
    const line = dialog.locator('.serial-line');
    const problem = dialog.getByRole('alert');

    await dialog.getByRole('button', { name: '2400', exact: true }).click();
    for (const [type, framing] of [
      ['CAS DB-II', '8 data bits, no parity, 1 stop bit'],
      ['Mettler Toledo 8217', '7 data bits, even parity, 1 stop bit'],
    ]) {
      await dialog.getByRole('button', { name: type }).click();
      expect(await line.textContent()).toBe(framing);
      await dialog.getByRole('button', { name: '2400', pressed: true }).waitFor();
    }
    await dialog.getByRole('button', { name: '9600', exact: true }).click();

    await dialog.getByRole('button', { name: port }).click();
    await dialog.getByRole('button', { name: port, pressed: true }).waitFor();
    await dialog.getByLabel('Division, e (g)').fill('');
    await dialog.getByRole('button', { name: 'Save scale' }).click();
    await problem.filter({ hasText: 'Choose the port and type the capacity (Max) and division (e) from the scale plate.' }).waitFor();
    await dialog.getByLabel('Division, e (g)').fill('5');
    await dialog.getByRole('button', { name: 'Other (frame description)' }).click();
    await dialog.getByLabel('Frame description (see the scales guide)').fill('{"terminator": "cr_lf",');
    await dialog.getByRole('button', { name: 'Save scale' }).click();
    await problem.filter({ hasText: 'The frame description is not valid JSON.' }).waitFor();
    expect(await loopback.driver.invoke('scales')).toEqual([]);

    await dialog.getByRole('button', { name: 'Mettler Toledo 8217' }).click();
    await dialog.getByLabel('Capacity, Max (kg)').fill('15');
    await dialog.getByLabel('Make').fill('Acme');
    await dialog.getByLabel('Model').fill('PW-15');
    await dialog.getByLabel('Serial number').fill('SN-1');
    await dialog.getByRole('button', { name: 'Save scale' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Scale saved.' }).waitFor();
    expect(await problem.count()).toBe(0);
    await dialog.getByText(new RegExp(`^Acme PW-15 on ${port}\\. Smallest weight it may sell: \\d+ g\\. No Weights and Measures stamp recorded\\.$`)).waitFor();
    const [saved] = await loopback.driver.invoke<ScaleEntry[]>('scales');
    expect(saved.config).toMatchObject({
      protocol: 'mettler8217',
      capacity_grams: 15000,
      division_grams: 5,
      serial: { port, baud_rate: 9600 },
    });

    await dialog.getByRole('button', { name: 'Read the scale' }).click();
    await dialog.getByText('1250 g, steady.').waitFor();
  });

  // The sale screen reads whether there is a scale when it opens: a fresh page after the save.
  test('an item sold by the kilogram is weighed on the scale and its line carries the reading', async () => {
    const sale = await openSale(browser, loopback, MANAGER);
    context = sale.context;
    const { page } = sale;
    const meat = shop.weighed[0];
    const readings: string[] = [];
    page.on('response', async (response) => {
      const { key } = JSON.parse(response.request().postData() ?? '{}') as { key?: string };
      if (!key?.endsWith('|read_scale_weight')) return;
      const answer = (await response.json()) as { ok?: { reading_uuid: string } };
      if (answer.ok) readings.push(answer.ok.reading_uuid);
    });
    await searchField(page).fill(meat.name);
    await page.getByRole('button', { name: new RegExp(`^Add ${meat.name}`) }).first().click();
    const weigh = page.getByRole('dialog', { name: `Weigh ${meat.name}` });
    await weigh.getByText('On the scale', { exact: true }).waitFor();
    expect(await weigh.locator('.huge').textContent()).toBe('1.25 kg');
    await weigh.getByRole('button', { name: 'Add', exact: true }).click();
    await weigh.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.querySelectorAll('.bill-line').length === 1);
    expect(await page.locator('.bill-line').textContent()).toContain('1.25');
    expect(readings).toHaveLength(1);

    // The kept sale's line holds the weight read and the reading it came from.
    await expect
      .poll(async () => JSON.stringify(await loopback.driver.invoke('open_sale')), { timeout: 10_000 })
      .toContain(`"scale_reading_uuid":"${readings[0]}"`);
    const kept = JSON.stringify(await loopback.driver.invoke('open_sale'));
    expect(kept).toContain(`"item_uuid":"${meat.uuid}"`);
    expect(kept).toContain('"quantity":"1.250"');
  });

  test('"Remove scale" removes it', async () => {
    const sale = await openSale(browser, loopback, MANAGER);
    context = sale.context;
    const dialog = await openSettings(sale.page);
    await dialog.getByRole('button', { name: 'Remove scale' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Scale removed.' }).waitFor();
    await dialog.getByText('No scale is set up.').waitFor();
    expect(await loopback.driver.invoke('scales')).toEqual([]);
  });
});
