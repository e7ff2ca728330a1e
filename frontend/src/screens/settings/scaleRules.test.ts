import { describe, expect, test } from 'vitest';
import {
  capacityText,
  FRAME_PROBLEM,
  framingOf,
  PLATE_PROBLEM,
  readingText,
  scaleConfigFrom,
  scaleSummary,
  serialLine,
  stampText,
  type ScaleEntry,
  type ScaleForm,
  type ScaleStamp,
} from './scaleRules';

const form: ScaleForm = {
  id: null,
  protocol: 'mettler8217',
  port: '/dev/ttyUSB0',
  speed: 9600,
  dataBits: 7,
  parity: 'even',
  scaleId: 1,
  frameDescription: '{"terminator": "cr"}',
  capacity: '15',
  division: '5',
  make: 'Mettler',
  model: '8217',
  serialNumber: ' SN-1 ',
  stampedOn: '',
  stampReference: '  ',
};

describe('capacity text', () => {
  test.each([
    [15000, '15'],
    [1500, '1.5'],
    [6000, '6'],
    [150, '0.15'],
  ])('%i g reads %s kg', (grams, text) => {
    expect(capacityText(grams)).toBe(text);
  });
});

describe('stamp text', () => {
  const cases: [ScaleStamp, string][] = [
    [{ status: 'not_recorded' }, 'No Weights and Measures stamp recorded.'],
    [{ status: 'current', expires_on: '2027-05-01', days_left: 134 }, 'Stamp valid until 2027-05-01.'],
    [
      { status: 'due_soon', expires_on: '2027-01-02', days_left: 15 },
      'Stamp expires on 2027-01-02, in 15 days. Book the stamp.',
    ],
    [{ status: 'expired', expired_on: '2026-11-30', days_over: 18 }, 'Stamp expired on 2026-11-30. Book the stamp.'],
  ];
  test.each(cases)('a stamp %j reads "%s"', (stamp, text) => {
    expect(stampText(stamp)).toBe(text);
  });
});

describe('test reading text', () => {
  test.each([
    [{ grams: 1250, stable: true, net: null, below_minimum: false }, '1250 g, steady.'],
    [{ grams: 95, stable: true, net: false, below_minimum: true }, '95 g, steady, below the smallest weight it may sell.'],
    [{ grams: 300, stable: false, net: true, below_minimum: false }, '300 g, still moving, net.'],
  ])('a reading %j reads "%s"', (reading, text) => {
    expect(readingText(reading)).toBe(text);
  });
});

describe('serial framing', () => {
  test.each([
    ['mettler8217', '7 data bits, even parity, 1 stop bit'],
    ['cas_db2', '8 data bits, no parity, 1 stop bit'],
    ['continuous', '8 data bits, no parity, 1 stop bit'],
  ] as const)('%s talks %s', (protocol, line) => {
    const { dataBits, parity } = framingOf(protocol);
    expect(serialLine(dataBits, parity)).toBe(line);
  });
});

test('the summary names the scale, its port, its minimum and its stamp', () => {
  const entry = {
    id: 's-1',
    config: { name: 'Mettler 8217', serial: { port: 'COM3' } },
    minimum_grams: 100,
    stamp: { status: 'not_recorded' },
    updated_at: 0,
  } as unknown as ScaleEntry;
  expect(scaleSummary(entry)).toBe(
    'Mettler 8217 on COM3. Smallest weight it may sell: 100 g. No Weights and Measures stamp recorded.',
  );
  expect(scaleSummary(null)).toBe('No scale is set up.');
});

describe('scale settings from the form', () => {
  test('plate numbers in grams, texts trimmed, empty stamp fields null, no minimum or stability', () => {
    const made = scaleConfigFrom(form);
    expect(made).toEqual({
      config: {
        id: null,
        name: 'Mettler 8217',
        serial: { port: '/dev/ttyUSB0', baud_rate: 9600, data_bits: 7, parity: 'even', stop_bits: 1 },
        capacity_grams: 15000,
        division_grams: 5,
        make: 'Mettler',
        model: '8217',
        serial_number: 'SN-1',
        stamped_on: null,
        stamp_reference: null,
        is_active: true,
        protocol: 'mettler8217',
      },
    });
  });

  test.each([
    ['no port', { port: '' }],
    ['a capacity of 0', { capacity: '0' }],
    ['an empty division', { division: '' }],
    ['a negative division', { division: '-5' }],
    ['a capacity that is no number', { capacity: '1,5' }],
  ])('%s stops at the plate message', (_, change) => {
    expect(scaleConfigFrom({ ...form, ...change })).toEqual({ problem: PLATE_PROBLEM });
  });

  test('rounds a fractional capacity and division', () => {
    const made = scaleConfigFrom({ ...form, capacity: '1.5005', division: '2.4' });
    expect(made).toMatchObject({ config: { capacity_grams: 1501, division_grams: 2 } });
  });

  test('without make and model the scale is named "Scale"', () => {
    expect(scaleConfigFrom({ ...form, make: ' ', model: '' })).toMatchObject({ config: { name: 'Scale' } });
  });

  test('CAS DB-II carries its scale ID, a frame description only the continuous protocol', () => {
    const cas = scaleConfigFrom({ ...form, protocol: 'cas_db2', scaleId: 7, frameDescription: 'not json' });
    expect(cas).toMatchObject({ config: { protocol: 'cas_db2', scale_id: 7 } });
    expect('format' in (cas as { config: object }).config).toBe(false);
    const continuous = scaleConfigFrom({ ...form, protocol: 'continuous' });
    expect(continuous).toMatchObject({ config: { protocol: 'continuous', format: { terminator: 'cr' } } });
    expect('scale_id' in (continuous as { config: object }).config).toBe(false);
  });

  test('a frame description that is not JSON stops the save', () => {
    expect(scaleConfigFrom({ ...form, protocol: 'continuous', frameDescription: '{terminator' })).toEqual({
      problem: FRAME_PROBLEM,
    });
  });

  test('a stamp date and reference are sent', () => {
    const made = scaleConfigFrom({ ...form, id: 's-1', stampedOn: '2026-03-01', stampReference: ' WM-77 ' });
    expect(made).toMatchObject({ config: { id: 's-1', stamped_on: '2026-03-01', stamp_reference: 'WM-77' } });
  });
});
