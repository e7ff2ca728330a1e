import { describe, expect, test } from 'vitest';
import {
  labelOptionsOf,
  labelPrinterConfig,
  receiptOptionsOf,
  receiptPrinterConfig,
  transportLabel,
  typedPrinter,
  type PrinterRecord,
} from './printerSetup';

const saved: PrinterRecord = {
  id: 'pr-1',
  name: 'Counter',
  transport: 'usb',
  address: 'usb:1',
  role: 'receipt',
  is_default: true,
  paper_width_mm: 76,
  characters_per_line: 42,
  code_page: 'cp437',
  drawer_pin: 5,
  drawer_on_ms: 60,
  drawer_off_ms: 400,
};

describe('typed printer address', () => {
  test.each(['192.168.1.50', '192.168.1.50:9100', 'printer-1.local', 'till_printer:1'])('%s is a network printer', (typed) => {
    expect(typedPrinter(` ${typed} `)).toEqual({ name: `Network printer at ${typed}`, transport: 'network', address: typed });
  });

  test.each(['http://192.168.1.50', '192.168.1.50:123456', '192.168.1.50:', '', 'a b'])('%s is refused', (typed) => {
    expect(typedPrinter(typed)).toBeNull();
  });
});

describe('receipt printer record', () => {
  test('a saved printer of another width opens at 80 mm with its letters and code set', () => {
    expect(receiptOptionsOf(saved)).toEqual({ paperWidth: 80, lettersPerLine: 42, codePage: 'cp437' });
  });

  test('keeps the saved id, drawer pin and drawer timing', () => {
    const config = receiptPrinterConfig(
      { name: 'Network printer at 10.0.0.9', transport: 'network', address: '10.0.0.9' },
      { paperWidth: 58, lettersPerLine: 32, codePage: 'cp858' },
      saved,
    );
    expect(config).toMatchObject({
      id: 'pr-1',
      transport: 'network',
      paper_width_mm: 58,
      characters_per_line: 32,
      drawer_pin: 5,
      drawer_on_ms: 60,
      drawer_off_ms: 400,
      role: 'receipt',
      is_default: true,
      baud_rate: null,
    });
  });

  test('a new serial printer gets an empty id, no drawer, the default timing and 9600 baud', () => {
    const config = receiptPrinterConfig(
      { name: 'COM3', transport: 'serial', address: 'COM3' },
      { paperWidth: 80, lettersPerLine: 48, codePage: 'cp858' },
      null,
    );
    expect(config).toMatchObject({ id: '', drawer_pin: null, drawer_on_ms: 50, drawer_off_ms: 500, baud_rate: 9600 });
  });

  test.each([
    ['network', 'Network'],
    ['usb', 'USB'],
    ['windows_spooler', 'Windows printer'],
    ['serial', 'Serial port'],
    ['bluetooth', ''],
  ])('the transport %s reads "%s"', (transport, label) => {
    expect(transportLabel(transport)).toBe(label);
  });
});

describe('label printer record', () => {
  test.each([
    { name: 'a narrow label', width: 50, height: 30 },
    { name: 'a wide label', width: 100, height: 60 },
  ])('$name always sends 80 mm paper, 32 letters and a 2 mm gap', ({ width, height }) => {
    const config = labelPrinterConfig(
      { name: 'Labels', transport: 'usb', address: 'usb:2' },
      { labelLanguage: 'tspl', labelWidth: width, labelHeight: height, codePage: 'cp858' },
      null,
    );
    expect(config).toMatchObject({
      paper_width_mm: 80,
      characters_per_line: 32,
      role: 'label',
      label_language: 'tspl',
      label_width_mm: width,
      label_height_mm: height,
      label_gap_mm: 2,
      is_default: true,
    });
  });

  test('a saved label printer without a size opens at 50 x 30 mm', () => {
    expect(labelOptionsOf({ ...saved, role: 'label', label_language: null, label_width_mm: null, label_height_mm: null })).toEqual({
      labelLanguage: 'tspl',
      labelWidth: 50,
      labelHeight: 30,
      codePage: 'cp437',
    });
  });
});
