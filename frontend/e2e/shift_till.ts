// Helpers of the shift and return screens' browser tests: a page signed in by name and PIN that keeps every
// call it sends (command and arguments), a printer on a loopback listener, sales made through the driver and
// settings changed through a sync.
import { createServer, type Server } from 'node:net';
import type { AddressInfo } from 'node:net';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import type { Loopback, Scenario } from './loopback';
import { tillContext } from './loopback/till_context';
import { INVOKE_PATH } from './loopback/page_shell';
import { typePin, type Member } from './sale_shop';
import { networkReceiptPrinter } from './printers';

export interface SentCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface TillPage {
  context: BrowserContext;
  page: Page;
  /** The till commands the page sent, in order, with their arguments. */
  calls: SentCall[];
  sent(cmd: string): SentCall[];
}

/** The money form the screens show. */
export function money(cents: number): string {
  const whole = Math.floor(cents / 100).toLocaleString('en-KE');
  return cents % 100 === 0 ? `KES ${whole}` : `KES ${whole}.${String(cents % 100).padStart(2, '0')}`;
}

/** Every command the page sends through the bridge, in order, as it sends it. */
export function recordCalls(page: Page): SentCall[] {
  const calls: SentCall[] = [];
  page.on('request', (request) => {
    if (!request.url().endsWith(INVOKE_PATH)) return;
    const body = JSON.parse(request.postData() ?? '{}') as { key?: string; args?: string };
    calls.push({
      cmd: (body.key ?? '').replace(/^plugin:[^|]*\|/, ''),
      args: JSON.parse(body.args ?? '{}') as Record<string, unknown>,
    });
  });
  return calls;
}

/** A fresh page of the till; `member` signs in by name and PIN when given. */
export async function tillPage(browser: Browser, loopback: Loopback, member?: Member): Promise<TillPage> {
  const context = await tillContext(browser, loopback);
  const page = await context.newPage();
  const calls = recordCalls(page);
  await page.goto(loopback.url);
  const till = { context, page, calls, sent: (cmd: string) => calls.filter((call) => call.cmd === cmd) };
  if (member) await signInOnPage(page, member);
  return till;
}

export async function signInOnPage(page: Page, member: Member): Promise<void> {
  await page.getByRole('list', { name: 'Staff' }).getByRole('button', { name: new RegExp(member.name) }).click();
  await typePin(page, member.pin);
  await page.locator('[data-screen="OpenShiftScreen"], [data-screen="RetailSaleScreen"]').first().waitFor();
}

/** Types the manager's PIN into the approval dialog once it shows `reason`. */
export async function approveAsManager(page: Page, reason: string, pin: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name: 'Manager approval' });
  await dialog.getByText(reason, { exact: true }).waitFor();
  await typePinIn(dialog, pin);
  await dialog.waitFor({ state: 'detached' });
}

export async function typePinIn(scope: ReturnType<Page['getByRole']>, pin: string): Promise<void> {
  for (const digit of pin) await scope.locator('.pin-pad .keys button', { hasText: digit }).first().click();
}

/** A printer on 127.0.0.1 that keeps every byte it is sent. */
export async function startPrinter(): Promise<{ port: number; received: () => Buffer; stop: () => Promise<void> }> {
  const chunks: Buffer[] = [];
  const listener: Server = createServer((socket) => socket.on('data', (chunk) => chunks.push(chunk)));
  await new Promise<void>((done) => listener.listen(0, '127.0.0.1', done));
  return {
    port: (listener.address() as AddressInfo).port,
    received: () => Buffer.concat(chunks),
    stop: () => new Promise<void>((done) => listener.close(() => done())),
  };
}

/** Saves the listener as the till's receipt printer, its cash drawer on pin 2. */
export async function saveReceiptPrinter(loopback: Loopback, port: number): Promise<void> {
  await loopback.driver.invoke('save_printer', {
    printer: networkReceiptPrinter('Counter printer', `127.0.0.1:${port}`, { drawer_pin: 2, is_default: true }),
  });
}

/** Opens a shift through the driver with the float counted from the drawer. */
export function openShift(loopback: Loopback, session: unknown, floatCents = 0) {
  const args = { session, openingFloatCents: floatCents, floatSource: 'drawer', floatNote: null };
  return loopback.driver.invoke('open_shift', args);
}

let lineNumber = 0;

/** A cart line of a catalogue item; `quantity` as the till writes it ("2", "0.750"). */
export function catalogueLine(itemUuid: string, quantity = '1') {
  lineNumber += 1;
  return {
    line_uuid: `0192f0a0-0000-7000-8000-${String(lineNumber).padStart(12, '0')}`,
    item: { source: 'catalogue', item_uuid: itemUuid },
    quantity,
  };
}

export interface SoldSale {
  sale_uuid: string;
  receipt_number: string;
  total_cents: number;
}

/** Prices the cart and completes it paid by one tender of `method` (cash handed over exactly). */
export async function sell(
  loopback: Loopback,
  session: unknown,
  lines: ReturnType<typeof catalogueLine>[],
  method: 'cash' | 'mpesa' | 'credit' = 'cash',
  extra: Record<string, unknown> = {},
): Promise<SoldSale> {
  const cart = { lines, ...extra };
  const priced = await loopback.driver.invoke<{ priced: { total_cents: number } }>('price_cart', { session, cart });
  const total = priced.priced.total_cents;
  const tender: Record<string, unknown> = { method, amount_cents: total };
  if (method === 'cash') tender.tendered_cents = total;
  if (method === 'mpesa') tender.reference = `SGL${String(Date.now()).slice(-7)}`;
  return loopback.driver.invoke<SoldSale>('complete_sale', { session, cart, tenders: [tender], approvals: [] });
}

let changeSeq = 1000;

/**
 * Hands the till new tenant settings with its next sync (run at once through the driver); `scenario` is the
 * file's scenario, set again since setting one replaces the whole.
 */
export async function changeTenantSettings(loopback: Loopback, scenario: Scenario, data: Record<string, unknown>) {
  changeSeq += 1;
  await loopback.scenario({
    ...scenario,
    answers: [
      {
        path: '/api/v1/pos/changes',
        times: 1,
        body: {
          next_since: changeSeq,
          has_more: false,
          changes: [{ seq: changeSeq, entity: 'tenant_settings', operation: 'upsert', key: 'tenant', data }],
        },
      },
    ],
  });
  await loopback.driver.invoke('sync_now');
}
