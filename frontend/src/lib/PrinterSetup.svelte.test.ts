// @vitest-environment jsdom
// The printer setup form for the receipt printer, on a fake till.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeTill } from './appStore.fixture';
import PrinterSetup from './PrinterSetup.svelte';
import type { PrinterRecord } from './printerSetup';

const found = [
  { name: 'EPSON TM-T20', transport: 'usb', address: 'usb:04b8:0e15' },
  { name: 'Kitchen', transport: 'network', address: '10.0.0.7:9100' },
];
const savedPrinter: PrinterRecord = {
  id: 'pr-1',
  name: 'EPSON TM-T20',
  transport: 'usb',
  address: 'usb:04b8:0e15',
  role: 'receipt',
  is_default: true,
  paper_width_mm: 58,
  characters_per_line: 32,
  code_page: 'cp858',
  drawer_pin: 2,
};

let till: FakeTill;
let shown: Record<string, unknown> | null = null;
let onsaved: ReturnType<typeof vi.fn>;

async function settle() {
  for (let i = 0; i < 4; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

async function open(role: 'receipt' | 'label' = 'receipt') {
  shown = mount(PrinterSetup, { target: document.body, props: { onsaved, role } });
  flushSync();
  await settle();
}

function text(): string {
  return document.body.textContent!.replace(/\s+/g, ' ').trim();
}

function button(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent!.replace(/\s+/g, ' ').trim()) === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function press(name: string) {
  button(name).click();
  flushSync();
  await settle();
}

function letters(): string {
  return document.querySelector('.letters')!.textContent!;
}

beforeEach(() => {
  till = new FakeTill();
  Object.assign(till.answers, { printers: [], discover_printers: found, save_printer: savedPrinter, print_test_page: null });
  onsaved = vi.fn();
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  till.close();
});

describe('printer setup', () => {
  test('lists the printers found with their transports and chooses one', async () => {
    await open();
    const tiles = Array.from(document.querySelectorAll('[role="option"]'), (t) => t.textContent!.replace(/\s+/g, ' ').trim());
    expect(tiles).toEqual(['EPSON TM-T20 USB · usb:04b8:0e15', 'Kitchen Network · 10.0.0.7:9100']);
    document.querySelectorAll<HTMLButtonElement>('[role="option"]')[1].click();
    flushSync();
    expect(document.querySelectorAll('[role="option"]')[1].getAttribute('aria-selected')).toBe('true');
    expect(document.querySelector('.chosen')!.textContent).toBe('Kitchen');
  });

  test('with nothing found says so', async () => {
    till.answers.discover_printers = [];
    await open();
    expect(text()).toContain('No printers found. Check the printer is on.');
  });

  test('a typed address with a scheme is refused and chooses nothing', async () => {
    await open();
    const input = document.querySelector<HTMLInputElement>('input')!;
    input.value = 'http://192.168.1.50';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await press('Use this address');
    expect(document.querySelector('[role="alert"]')!.textContent).toBe(
      'Type the printer address, like 192.168.1.50 or 192.168.1.50:9100.',
    );
    expect(document.querySelector('.chosen')).toBeNull();
  });

  test('Enter in the address field uses the typed address', async () => {
    await open();
    const input = document.querySelector<HTMLInputElement>('input')!;
    input.value = '192.168.1.50';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    input.dispatchEvent(enter);
    await settle();
    expect(enter.defaultPrevented).toBe(true);
    expect(document.querySelector('.chosen')!.textContent).toBe('Network printer at 192.168.1.50');
  });

  test('58 mm sets 32 letters, and the letters stay between 24 and 64', async () => {
    await open();
    document.querySelector<HTMLButtonElement>('[role="option"]')!.click();
    flushSync();
    expect(letters()).toBe('48');
    await press('58 mm');
    expect(letters()).toBe('32');
    for (let i = 0; i < 10; i++) button('Fewer letters per line').click();
    flushSync();
    expect(letters()).toBe('24');
    await press('80 mm');
    for (let i = 0; i < 20; i++) button('More letters per line').click();
    flushSync();
    expect(letters()).toBe('64');
  });

  test('opens with the saved default receipt printer and saves it again under its id', async () => {
    till.answers.printers = [savedPrinter];
    await open();
    expect(document.querySelector('[role="option"]')!.getAttribute('aria-selected')).toBe('true');
    expect(button('58 mm').getAttribute('aria-pressed')).toBe('true');
    await press('Print a test page');
    expect(till.argsOf('save_printer')!.printer).toMatchObject({ id: 'pr-1', drawer_pin: 2, paper_width_mm: 58 });
    expect(till.argsOf('print_test_page')).toEqual({ printerId: 'pr-1' });
    expect(text()).toContain('If the ruler does not fit on one line, lower the letters per line.');
    await press('Use this printer');
    expect(onsaved).toHaveBeenCalledWith(savedPrinter);
  });

  test('a refused save shows the text for its code', async () => {
    till.refusals.save_printer = 'printer_invalid';
    await open();
    document.querySelector<HTMLButtonElement>('[role="option"]')!.click();
    flushSync();
    await press('Use this printer');
    expect(document.querySelector('[role="alert"]')!.textContent).toBe('Those printer settings are not valid.');
    expect(onsaved).not.toHaveBeenCalled();
  });
});

describe('label printer setup', () => {
  const savedLabel: PrinterRecord = {
    ...savedPrinter,
    id: 'lp-1',
    name: 'Shelf labels',
    transport: 'network',
    address: '10.0.0.8:9100',
    role: 'label',
    paper_width_mm: 80,
    label_language: 'zpl',
    label_width_mm: 40,
    label_height_mm: 25,
  };

  function field(label: string): HTMLInputElement {
    const found = Array.from(document.querySelectorAll('label')).find((l) => l.textContent!.includes(label));
    if (!found) throw new Error(`no field ${label}`);
    return found.querySelector('input')!;
  }

  test('saves a typed printer as the default label printer with the size in the label fields', async () => {
    till.answers.save_printer = savedLabel;
    await open('label');
    expect(text()).toContain('Label printers found');
    const input = document.querySelector<HTMLInputElement>('input')!;
    input.value = '127.0.0.1:9100';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await press('Use this address');
    expect(document.querySelector('.letters')).toBeNull();
    expect(button('TSPL').getAttribute('aria-pressed')).toBe('true');
    expect(field('Label width (mm)').value).toBe('50');
    expect(field('Label height (mm)').value).toBe('30');
    await press('Print a test page');
    expect(till.argsOf('save_printer')!.printer).toMatchObject({
      id: '',
      name: 'Network printer at 127.0.0.1:9100',
      role: 'label',
      paper_width_mm: 80,
      characters_per_line: 32,
      label_language: 'tspl',
      label_width_mm: 50,
      label_height_mm: 30,
      label_gap_mm: 2,
      is_default: true,
    });
    expect(till.argsOf('print_test_page')).toEqual({ printerId: 'lp-1' });
    expect(text()).not.toContain('If the ruler does not fit');
  });

  test('opens with the saved default label printer, not the receipt printer', async () => {
    till.answers.printers = [savedPrinter, savedLabel];
    till.answers.discover_printers = [];
    await open('label');
    expect(document.querySelector('.chosen')!.textContent).toBe('Shelf labels');
    expect(button('ZPL').getAttribute('aria-pressed')).toBe('true');
    expect(field('Label width (mm)').value).toBe('40');
    await press('Use this printer');
    expect(till.argsOf('save_printer')!.printer).toMatchObject({
      id: 'lp-1',
      label_language: 'zpl',
      label_width_mm: 40,
      label_height_mm: 25,
    });
  });
});
