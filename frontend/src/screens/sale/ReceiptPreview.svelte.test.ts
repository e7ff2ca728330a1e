// @vitest-environment jsdom
// The receipt preview on a fake till: how the printed blocks are shown, the line above them, and loading.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { staffSession } from '../../lib/appStore.fixture';
import type { SaleReceipt } from './receipt';
import ReceiptPreview from './ReceiptPreview.svelte';
import { SaleTill } from './saleTill.fixture';

function receipt(fields: Partial<SaleReceipt> = {}): SaleReceipt {
  return {
    blocks: [
      { block: 'text', content: '  Served by Wanjiru  ' },
      { block: 'text', content: 'THANK YOU', align: 'centre', bold: true, double_height: true },
      { block: 'columns', left: 'Sugar 2kg', right: '250.00', indent: 2 },
      { block: 'divider' },
      { block: 'qr', data: 'https://r.example/T01-42' },
      { block: 'barcode', data: 'T01-0042' },
    ],
    characters_per_line: 64,
    supports_qr: false,
    printed_on_paper: true,
    voided: false,
    ...fields,
  };
}

let till: SaleTill;
let preview: ReturnType<typeof mount> | null = null;

async function show(props: { saleUuid: string; note?: string | null }): Promise<void> {
  preview = mount(ReceiptPreview, { target: document.body, props });
  flushSync();
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

function paper(): HTMLElement {
  return document.querySelector('[aria-label="Receipt"]') as HTMLElement;
}

beforeEach(() => {
  vi.useFakeTimers();
  till = new SaleTill();
  till.answers = { ...till.answers, sale_receipt: receipt() };
  appStore.session = staffSession();
});

afterEach(() => {
  if (preview) unmount(preview);
  preview = null;
  appStore.session = null;
  till.close();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

test('blocks are shown as receipt lines sized to the printer', async () => {
  await show({ saleUuid: 'sale-1' });
  expect(paper().style.width).toBe('380px');
  const lines = Array.from(document.querySelectorAll('[aria-label="Receipt lines"] > li'));
  expect(lines.map((line) => line.textContent?.replace(/\s+/g, ' ').trim())).toEqual([
    'Served by Wanjiru',
    'THANK YOU',
    'Sugar 2kg 250.00',
    '',
    'https://r.example/T01-42',
    'T01-0042',
  ]);
  expect(lines[0].querySelector('p')?.classList.contains('indented')).toBe(true);
  const heading = lines[1].querySelector('p') as HTMLElement;
  expect([heading.style.textAlign, heading.className.includes('heading'), heading.className.includes('bold')]).toEqual([
    'center',
    true,
    true,
  ]);
  expect((lines[2].firstElementChild as HTMLElement).style.paddingLeft).toBe('24px');
  expect(lines[3].querySelector('hr')).not.toBeNull();
  expect(paper().getAttribute('aria-busy')).toBe('false');
});

test.each<[string, Partial<SaleReceipt>, string | null | undefined, string]>([
  ['a voided sale never printed', { voided: true, printed_on_paper: false }, undefined, 'Voided · Not printed'],
  ['a note in place of "Not printed"', { printed_on_paper: false }, 'Printing…', 'Printing…'],
])('the top line of %s', async (_name, fields, note, line) => {
  till.answers.sale_receipt = receipt(fields);
  await show({ saleUuid: 'sale-1', note });
  expect(paper().querySelector('[role="status"]')?.textContent).toBe(line);
});

test('a refused receipt shows why in place of the lines', async () => {
  till.refusals.sale_receipt = 'session_expired';
  await show({ saleUuid: 'sale-1' });
  expect(paper().querySelector('[role="alert"]')?.textContent).toBe('You were signed out. Sign in again.');
  expect(document.querySelector('[aria-label="Receipt lines"]')).toBeNull();
});

test('without a signed-in session it stays loading and asks nothing', async () => {
  appStore.session = null;
  await show({ saleUuid: 'sale-1' });
  expect(paper().textContent).toContain('Loading…');
  expect(paper().style.width).toBe('360px');
  expect(paper().getAttribute('aria-busy')).toBe('true');
  expect(till.commands()).toEqual([]);
});
