// The weigh dialog's rules: the amount of a weight, the stamp warning and which typed weights are taken.
import { describe, expect, test } from 'vitest';
import { stampWarning, typedWeight, weighedAmountCents, type ScaleReading } from './weigh';

function reading(stamp: ScaleReading['stamp']): ScaleReading {
  return { reading_uuid: 'r-1', quantity: '1.250', unit_symbol: 'kg', net: false, stamp };
}

describe('the amount of a weight', () => {
  test.each([
    ['1.250', 500, 625],
    ['0.333', 1000, 333],
    // 0.5 cents round up, 0.499 down.
    ['0.001', 500, 1],
    ['0.001', 499, 0],
    ['2.000', 12345, 24690],
  ])('%s at %i cents a unit costs %i cents', (quantity, price, cents) => {
    expect(weighedAmountCents(quantity, price)).toBe(cents);
  });
});

describe('the stamp warning', () => {
  test.each<[ScaleReading | null, string | null]>([
    [reading({ status: 'expired', expired_on: '2026-11-30' }), 'Weights and Measures stamp expired on 2026-11-30.'],
    [reading({ status: 'due_soon', expires_on: '2027-01-10' }), 'Weights and Measures stamp expires on 2027-01-10.'],
    [reading({ status: 'current' }), null],
    [reading({ status: 'not_recorded' }), null],
    [null, null],
  ])('%#', (answer, warning) => {
    expect(stampWarning(answer)).toBe(warning);
  });
});

describe('typed weights', () => {
  test.each([
    ['0.5', 500],
    ['1.25', 1250],
    ['999999.999', 999999999],
    ['0', null],
    ['0.000', null],
    ['1.2345', null],
    ['1234567', null],
    ['1,5', null],
    ['', null],
    ['.5', null],
    ['-1', null],
  ])('"%s" gives %s thousandths', (text, milli) => {
    expect(typedWeight(text)).toBe(milli);
  });
});
