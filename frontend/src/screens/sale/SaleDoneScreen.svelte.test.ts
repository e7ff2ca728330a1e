// @vitest-environment jsdom
// The sale-done screen on a fake till: the change and points, following the receipt's print job, moving it to
// another printer, and starting the next sale.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { staffSession } from '../../lib/appStore.fixture';
import type { CompletedSale } from './pay';
import type { SaleReceipt } from './receipt';
import SaleDoneScreen from './SaleDoneScreen.svelte';
import { completedSale, SaleTill } from './saleTill.fixture';

const RECEIPT: SaleReceipt = {
  blocks: [
    { block: 'text', content: 'Mama Oliech', align: 'centre', double_height: true },
    { block: 'columns', left: 'Bread', right: '60.00' },
    { block: 'feed' },
    { block: 'cut' },
  ],
  characters_per_line: 42,
  supports_qr: false,
  printed_on_paper: false,
  voided: false,
};

const PRINTERS = [
  { id: 'p-1', name: 'Front', address: '10.0.0.5:9100', role: 'receipt', is_default: true },
  { id: 'p-2', name: 'Kitchen', address: '10.0.0.6:9100', role: 'kitchen', is_default: false },
  { id: 'p-3', name: 'Back counter', address: '10.0.0.7:9100', role: 'receipt', is_default: false },
];

let till: SaleTill;
let screen: ReturnType<typeof mount> | null = null;
let newSales: number;

function show(sale: CompletedSale): void {
  screen = mount(SaleDoneScreen, { target: document.body, props: { sale, onnewsale: () => newSales++ } });
  flushSync();
}

function text(): string {
  return document.body.textContent ?? '';
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => b.textContent?.trim().startsWith(name) || b.getAttribute('aria-label') === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function click(name: string): Promise<void> {
  button(name).click();
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

async function wait(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

function receiptTop(): string {
  return document.querySelector('[aria-label="Receipt"] [role="status"]')?.textContent ?? '';
}

function press(key: string): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  document.body.dispatchEvent(event);
  flushSync();
  return event;
}

beforeEach(() => {
  vi.useFakeTimers();
  till = new SaleTill();
  till.answers = {
    ...till.answers,
    sale_receipt: RECEIPT,
    print_job_status: { status: 'queued' },
    printers: PRINTERS,
    save_printer: null,
    move_print_job: null,
    retry_print_job: null,
    reprint: 'job-2',
  };
  appStore.session = staffSession();
  appStore.printerProblem = null;
  newSales = 0;
});

afterEach(() => {
  if (screen) unmount(screen);
  screen = null;
  appStore.session = null;
  till.close();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('what was paid', () => {
  test.each<[string, Partial<CompletedSale>, string, boolean]>([
    ['change in cash', { change_cents: 50000 }, 'KES 500', true],
    ['a cash sale without change', { change_cents: 0 }, 'KES 0', true],
    ['a card sale', { payment_method: 'card', drawer_opened: false }, 'KES 1,000 paid', false],
  ])('%s', (_name, fields, figure, changeDue) => {
    show(completedSale(fields));
    expect(text().includes('Change due')).toBe(changeDue);
    expect(text()).toContain(figure);
    expect(text()).toContain('Receipt T01-0042');
  });

  test.each([
    [1500, 'About 1,500 points.'],
    [0, null],
    [null, null],
  ])('%s points earned', (points, line) => {
    show(completedSale({ points_estimate: points }));
    if (line) expect(text()).toContain(line);
    else expect(text()).not.toContain('points.');
  });

  test('the receipt is drawn from the receipt the till lays out, without feeds and cuts', async () => {
    show(completedSale());
    await wait(0);
    const lines = document.querySelectorAll('[aria-label="Receipt lines"] > li');
    expect(Array.from(lines, (line) => line.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
      'Mama Oliech',
      'Bread 60.00',
    ]);
    expect(till.argsOf('sale_receipt')).toEqual({ session: staffSession(), saleUuid: 'sale-1' });
    expect((document.querySelector('[aria-label="Receipt"]') as HTMLElement).style.width).toBe('315px');
  });
});

describe('following the receipt', () => {
  test('a printed job shows "Printed" and clears the printer warning', async () => {
    appStore.printerProblem = 'The printer did not answer.';
    show(completedSale());
    await wait(0);
    expect(receiptTop()).toBe('Printing…');
    till.answers.print_job_status = { status: 'printed' };
    await wait(1000);
    expect(receiptTop()).toBe('Printed');
    expect(appStore.printerProblem).toBeNull();
    await wait(5000);
    expect(till.callsOf('print_job_status')).toEqual([{ jobUuid: 'job-1' }]);
  });

  test('a job still queued after 130 s did not print, and the screen stops asking', async () => {
    show(completedSale());
    await wait(129000);
    expect(text()).not.toContain('Receipt did not print');
    await wait(2000);
    expect(text()).toContain('Receipt did not print');
    const asked = till.callsOf('print_job_status').length;
    await wait(5000);
    expect(till.callsOf('print_job_status').length).toBe(asked);
    expect(receiptTop()).toBe('');
  });

  test('without a print job nothing is followed and the receipt is "Not printed"', async () => {
    show(completedSale({ print_job_uuid: null }));
    await wait(3000);
    expect(receiptTop()).toBe('Not printed');
    expect(till.commands()).not.toContain('print_job_status');
    expect(text()).not.toContain('Print again');
  });

  test('a late answer about the job followed before "Print again" is dropped', async () => {
    till.holding.add('print_job_status');
    show(completedSale());
    await wait(1000);
    await click('Print again');
    expect(till.argsOf('reprint')).toEqual({ session: staffSession(), saleUuid: 'sale-1' });
    till.held.print_job_status[0].answer({ status: 'failed' });
    await wait(0);
    expect(text()).not.toContain('Receipt did not print');
    expect(receiptTop()).toBe('Printing…');
    await wait(1000);
    expect(till.held.print_job_status.at(-1)?.args).toEqual({ jobUuid: 'job-2' });
  });

  test('a failed status call stops asking and says why', async () => {
    till.refusals.print_job_status = 'database_busy';
    show(completedSale());
    await wait(3000);
    expect(text()).toContain('The till is busy printing or syncing. Try again in a moment.');
    expect(till.callsOf('print_job_status')).toHaveLength(1);
    expect(text()).toContain('Print again');
  });

  test('"Try again" follows the same job for another 130 s', async () => {
    till.answers.print_job_status = { status: 'failed' };
    show(completedSale());
    await wait(1000);
    await click('Try again');
    expect(till.argsOf('retry_print_job')).toEqual({ jobUuid: 'job-1' });
    expect(receiptTop()).toBe('Printing…');
  });
});

describe('another printer', () => {
  async function failedReceipt(): Promise<void> {
    show(completedSale());
    await wait(131000);
    await click('Choose another printer');
  }

  test('the chooser lists the receipt printers, the one that failed too', async () => {
    await failedReceipt();
    const dialog = document.querySelector('[role="dialog"][aria-modal="true"][aria-labelledby]');
    expect(dialog?.textContent).toContain('Front · 10.0.0.5:9100');
    expect(dialog?.textContent).toContain('Back counter · 10.0.0.7:9100');
    expect(dialog?.textContent).not.toContain('Kitchen');
  });

  test('"Use it from now on" makes it the default, then moves the job there and follows it again', async () => {
    await failedReceipt();
    await click('Back counter');
    expect(text()).toContain('Use Back counter from now on?');
    till.answers.print_job_status = { status: 'printed' };
    await click('Use it from now on');
    const order = till.commands().filter((name) => name === 'save_printer' || name === 'move_print_job');
    expect(order).toEqual(['save_printer', 'move_print_job']);
    expect(till.argsOf('save_printer')).toEqual({ printer: { ...PRINTERS[2], is_default: true } });
    expect(till.argsOf('move_print_job')).toEqual({ jobUuid: 'job-1', printerId: 'p-3' });
    expect(text()).not.toContain('Choose another printer');
    await wait(1000);
    expect(receiptTop()).toBe('Printed');
  });

  test('"Just this receipt" leaves the default printer alone', async () => {
    await failedReceipt();
    await click('Front');
    await click('Just this receipt');
    expect(till.commands()).not.toContain('save_printer');
    expect(till.argsOf('move_print_job')).toEqual({ jobUuid: 'job-1', printerId: 'p-1' });
  });

  test('no receipt printer at all', async () => {
    till.answers.printers = [PRINTERS[1]];
    await failedReceipt();
    expect(text()).toContain('No other receipt printer.');
  });
});

describe('the next sale', () => {
  test('Enter starts it, but not while the printer chooser is open', async () => {
    till.answers.print_job_status = { status: 'failed' };
    show(completedSale());
    await wait(1000);
    await click('Choose another printer');
    expect(press('Enter').defaultPrevented).toBe(false);
    expect(newSales).toBe(0);
    await click('Close');
    const below = vi.fn();
    window.addEventListener('keydown', below);
    expect(press('Enter').defaultPrevented).toBe(true);
    window.removeEventListener('keydown', below);
    expect(newSales).toBe(1);
    expect(below).not.toHaveBeenCalled();
  });

  test('a scan starts it and goes on to the screen below', async () => {
    const scanned: string[] = [];
    const removeBelow = appStore.scans.push((code) => scanned.push(code));
    show(completedSale());
    appStore.scans.deliver('6001234567890');
    expect(newSales).toBe(1);
    await wait(0);
    expect(scanned).toEqual(['6001234567890']);
    expect(newSales).toBe(1);
    removeBelow();
  });
});
