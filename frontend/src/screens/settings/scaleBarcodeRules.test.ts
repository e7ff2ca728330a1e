import { describe, expect, test } from 'vitest';
import { formatMoney } from '../../lib/format';
import { lookupText, valueText, type CodeLookup, type ScaleBarcodeFormat } from './scaleBarcodeRules';

const weight: ScaleBarcodeFormat = {
  uuid: 'f-1',
  name: 'Deli weight',
  prefix: '21',
  item_code_length: 5,
  value_length: 5,
  value_type: 'weight',
  value_decimals: 3,
  has_value_check_digit: false,
};

describe('format value text', () => {
  test.each([
    [weight, 'Weight, 5 digits, 3 decimals'],
    [{ ...weight, value_type: 'price', value_length: 4, value_decimals: 2, has_value_check_digit: true }, 'Price, 4 digits, 2 decimals, with check digit'],
  ])('format %# shows its value part', (format, text) => {
    expect(valueText(format)).toBe(text);
  });
});

describe('tested label barcode', () => {
  const cases: [CodeLookup, string][] = [
    [
      { match: 'item', name: 'Beef', quantity: '1.250', embedded_price_cents: null, matched_by: 'scale_label' },
      'Beef: 1.25 kg (matched by scale label)',
    ],
    [
      { match: 'item', name: 'Cheese', quantity: null, embedded_price_cents: 45000, matched_by: 'scale_label' },
      `Cheese: ${formatMoney(45000)} (matched by scale label)`,
    ],
    [{ match: 'item', name: 'Soda', quantity: null, embedded_price_cents: null, matched_by: 'barcode' }, 'Soda (matched by barcode)'],
    [{ match: 'bad_check_digit', code: '2100012001250' }, "That barcode's check digit is wrong."],
    [{ match: 'not_sold_by_weight', code: '2100012001250' }, 'That item is not sold by weight.'],
    [{ match: 'not_found', code: '2199999001250' }, 'No item with barcode 2199999001250.'],
  ];
  test.each(cases)('the answer %j shows "%s"', (answer, text) => {
    expect(lookupText(answer)).toBe(text);
  });
});
