import { afterEach, describe, expect, it } from 'vitest';
import {
  capitalise,
  detailNumber,
  formatAgo,
  formatAmount,
  formatBytes,
  formatCount,
  formatDayTime,
  formatMoney,
  formatQuantity,
  formatTime,
  initials,
  isValidQuantityInput,
  nounFor,
  packageContents,
  packageItemLabel,
  parseAmount,
  parsePercent,
  parseQuantity,
  quantityFromMilli,
  roleLabel,
  setSharedBills,
  setWordingNoun,
  sharedBillsOn,
  wordingNoun,
} from './format';

const MINUS = '\u2212';

describe('money', () => {
  it.each([
    [0, 'KES 0'],
    [5, 'KES 0.05'],
    [150, 'KES 1.50'],
    [100000, 'KES 1,000'],
    [123450, 'KES 1,234.50'],
    [-150, `${MINUS}KES 1.50`],
    [123456789, 'KES 1,234,567.89'],
    [149.6, 'KES 1.50'],
  ])('formatMoney(%d) shows %s', (cents, text) => {
    expect(formatMoney(cents)).toBe(text);
  });

  it.each([
    [-123456, `${MINUS}1,234.56`],
    [100, '1'],
    [99, '0.99'],
    [-0.4, '0'],
  ])('formatAmount(%d) shows %s', (cents, text) => {
    expect(formatAmount(cents)).toBe(text);
  });

  it('puts the minus sign, not a hyphen, before negative money', () => {
    expect(formatMoney(-5)).not.toContain('-');
    expect(formatMoney(-5).startsWith('\u2212KES')).toBe(true);
  });

  it.each([
    ['KES 1,234.5', 123450],
    ['kes1234.56', 123456],
    ['1 234', 123400],
    ['12.', 1200],
    ['12.5', 1250],
    ['0', 0],
    ['.5', null],
    ['1.234', null],
    ['-5', null],
    ['', null],
    ['KES', null],
    ['12a', null],
    ['1.2.3', null],
  ])('parseAmount(%j) gives %j', (text, cents) => {
    expect(parseAmount(text)).toBe(cents);
  });
});

describe('quantities', () => {
  it.each([
    ['1.2345', 1234],
    [2, 2000],
    [1.5, 1500],
    ['-1.500', -1500],
    [' 0.05 ', 50],
    ['.5', 500],
    ['3', 3000],
    ['-0.000', 0],
  ])('parseQuantity(%j) gives %d thousandths', (value, milli) => {
    expect(parseQuantity(value)).toBe(milli);
  });

  it.each([
    [-1500, '-1.500'],
    [1500, '1.500'],
    [0, '0.000'],
    [5, '0.005'],
    [1234567, '1234.567'],
  ])('quantityFromMilli(%d) gives the wire text %s', (milli, text) => {
    expect(quantityFromMilli(milli)).toBe(text);
  });

  it.each([
    [1234.5, '1,234.5'],
    ['2.500', '2.5'],
    [1000, '1,000'],
    ['0.050', '0.05'],
    ['-1.500', `${MINUS}1.5`],
    ['0.000', '0'],
  ])('formatQuantity(%j) shows %s', (value, text) => {
    expect(formatQuantity(value)).toBe(text);
  });

  it.each([
    ['1234567', true, false],
    ['1234567', false, false],
    ['0.5', false, false],
    ['0.5', true, true],
    ['999999', false, true],
    ['999999.999', true, true],
    ['007', false, true],
    ['0', false, false],
    ['0.000', true, false],
    ['1.2345', true, false],
    ['1.', true, false],
    ['-1', true, false],
    [' 1', true, false],
    ['1,000', false, false],
    ['', true, false],
  ])('isValidQuantityInput(%j, decimals %s) is %s', (text, decimals, valid) => {
    expect(isValidQuantityInput(text, decimals)).toBe(valid);
  });

  it.each([
    [{ name: 'Soda', quantity: 2 }, 1.5, '3 \u00d7 Soda'],
    [{ name: 'Soda', quantity: 1 }, 1, 'Soda'],
    [{ name: 'Soda', quantity: 1 }, '2.000', '2 \u00d7 Soda'],
    [{ name: 'Bread', quantity: 1 }, '0.500', '0.5 \u00d7 Bread'],
  ])('packageItemLabel of %j on a line of %j is %s', (item, line, label) => {
    expect(packageItemLabel(item, line)).toBe(label);
  });

  it('packageContents lists every part of one package and is empty for none', () => {
    const items = [
      { name: 'Soda', quantity: 6 },
      { name: 'Crisps', quantity: 1 },
    ];
    expect(packageContents(items)).toBe('6 \u00d7 Soda, Crisps');
    expect(packageContents(null)).toBe('');
    expect(packageContents([])).toBe('');
  });
});

describe('times in Nairobi', () => {
  const at = (iso: string) => Date.parse(iso);

  it.each([
    ['2026-03-05T11:05:00Z', '14:05'],
    ['2026-03-05T21:05:00Z', '00:05'],
    ['2026-03-05T20:59:00Z', '23:59'],
  ])('formatTime of %s UTC is %s', (iso, text) => {
    expect(formatTime(at(iso))).toBe(text);
  });

  it.each([
    ['same local day', '2026-03-05T06:00:00Z', '2026-03-05T11:05:00Z', '09:00'],
    ['the day before', '2026-03-04T11:05:00Z', '2026-03-05T11:05:00Z', '4 Mar, 14:05'],
    ['same UTC day, next Nairobi day', '2026-03-05T21:05:00Z', '2026-03-05T11:05:00Z', '6 Mar, 00:05'],
    ['same day and month a year ago', '2025-03-05T11:05:00Z', '2026-03-05T11:05:00Z', '5 Mar, 14:05'],
  ])('formatDayTime, %s', (_case, time, now, text) => {
    expect(formatDayTime(at(time), at(now))).toBe(text);
  });

  const now = at('2026-03-05T11:05:00Z');
  const second = 1000;
  const minute = 60 * second;
  const hour = 60 * minute;
  it.each([
    [29 * second, 'just now'],
    [-5 * minute, 'just now'],
    [30 * second, '1 minute ago'],
    [5 * minute, '5 minutes ago'],
    [59 * minute + 36 * second, '1 hour ago'],
    [3 * hour, '3 hours ago'],
    [47 * hour + 29 * minute, '47 hours ago'],
    [47 * hour + 30 * minute, '2 days ago'],
    [10 * 24 * hour, '10 days ago'],
  ])('formatAgo %d ms before now is %s', (age, text) => {
    expect(formatAgo(now - age, now)).toBe(text);
  });
});

describe('words', () => {
  it.each([
    [0, 'item', undefined, '0 items'],
    [1, 'item', undefined, '1 item'],
    [1234, 'item', undefined, '1,234 items'],
    [2, 'box', 'boxes', '2 boxes'],
  ])('formatCount(%d, %s, %s) is %s', (count, singular, plural, text) => {
    expect(formatCount(count, singular, plural)).toBe(text);
  });

  it.each([
    ['Till 2', 'TI'],
    ['Mary Wanjiru Kamau', 'MK'],
    ['amina', 'AM'],
    ['  J. Otieno', 'JO'],
    ['42', '42'],
    ['Till 2 B', 'TB'],
    ['Ωmega Δelta', 'ΩΔ'],
    ['', '?'],
    ['-- !', '?'],
  ])('initials(%j) is %s', (name, text) => {
    expect(initials(name)).toBe(text);
  });

  it.each([
    [0, '0 MB'],
    [1536 * 1024, '2 MB'],
    [1024 ** 3 - 1, '1024 MB'],
    [1024 ** 3, '1.0 GB'],
    [2.5 * 1024 ** 3, '2.5 GB'],
  ])('formatBytes(%d) is %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it.each([
    ['12,5', 1250],
    ['12.5%', 1250],
    ['100', 10000],
    [' 7 ', 700],
    ['0', 0],
    ['100.01', null],
    ['1000', null],
    ['12.5 %', null],
    ['12.345', null],
    ['-5', null],
    ['%', null],
    ['', null],
  ])('parsePercent(%j) gives %j', (text, points) => {
    expect(parsePercent(text)).toBe(points);
  });

  it.each([
    [['retail_wording', 'service_items'], 'sale'],
    [['service_items'], 'visit'],
    [['tables'], 'sale'],
    [[], 'sale'],
    [null, 'sale'],
  ])('nounFor(%j) is %s', (capabilities, noun) => {
    expect(nounFor(capabilities)).toBe(noun);
  });

  it.each([
    ['sale', 'Sale'],
    ['', ''],
    ['éclair', 'Éclair'],
  ])('capitalise(%j) is %j', (text, result) => {
    expect(capitalise(text)).toBe(result);
  });

  it.each([
    [' Cashier ', 'Cashier'],
    ['merchant_owner', 'Owner'],
    ['MERCHANT_MANAGER', 'Manager'],
    ['sales_agent', 'Sales agent'],
    ['merchant_head_waiter', 'Head waiter'],
    ['kitchen_lead', 'Kitchen lead'],
    ['  ', 'Staff'],
    [null, 'Staff'],
    ['constructor', 'Constructor'],
  ])('roleLabel(%j) is %s', (code, words) => {
    expect(roleLabel(code)).toBe(words);
  });
});

describe('wording state and error details', () => {
  afterEach(() => {
    setWordingNoun('sale');
    setSharedBills(false);
  });

  it('starts as sale without shared bills and follows the setters', () => {
    expect(wordingNoun).toBe('sale');
    expect(sharedBillsOn).toBe(false);
    setWordingNoun('visit');
    setSharedBills(true);
    expect(wordingNoun).toBe('visit');
    expect(sharedBillsOn).toBe(true);
  });

  it.each([
    [{ count: 3 }, 'count', 3],
    [{ count: -2 }, 'count', -2],
    [{}, 'count', 0],
    [{ count: '3' }, 'count', 0],
    [{ count: null }, 'count', 0],
    [{}, 'constructor', 0],
  ])('detailNumber(%j, %s) is %d', (detail, field, value) => {
    expect(detailNumber(detail, field)).toBe(value);
  });
});
