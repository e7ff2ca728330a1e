// The cart panel's total rows and line details, read from priced carts as the core answers them.
import { describe, expect, test } from 'vitest';
import { lineDetails, totalRows, type LineDetailInput, type TotalsInput } from './cartTexts';

const M = '\u2212';

function totals(priced: Record<string, unknown> | null, fields: Partial<TotalsInput> = {}): TotalsInput {
  return {
    priced,
    pointsEstimate: null,
    itemCountText: '3 items',
    Noun: 'Sale',
    saleDiscountReason: null,
    treatDescription: null,
    hasCustomer: false,
    ...fields,
  };
}

describe('total rows', () => {
  test('before any pricing only the subtotal of 0', () => {
    expect(totalRows(totals(null))).toEqual([{ label: 'Subtotal, 3 items', value: 'KES 0' }]);
  });

  test('every row in its order', () => {
    const priced = {
      subtotal_cents: 150000,
      offer_discount_cents: 5000,
      promotions: [
        { name: 'Two for one', discount_cents: 2000 },
        { name: 'Used up', discount_cents: 0 },
      ],
      staff_discount_cents: 1500,
      reward_discount_cents: 500,
      treat_discount_cents: 1000,
      sale_discount_cents: 3000,
      tax_cents: 18000,
      prices_include_tax: true,
    };
    const rows = totalRows(
      totals(priced, {
        saleDiscountReason: 'Regular',
        treatDescription: '10% off',
        hasCustomer: true,
        pointsEstimate: 1500,
      }),
    );
    expect(rows).toEqual([
      { label: 'Subtotal, 3 items', value: 'KES 1,500' },
      { label: 'Offers', value: `${M}KES 50`, positive: true },
      { label: 'Two for one', value: `${M}KES 20` },
      // The treat's share is shown on its own row, not again among the discounts.
      { label: 'Discounts and rewards', value: `${M}KES 10` },
      { label: 'Birthday treat: 10% off', value: `${M}KES 10`, positive: true },
      { label: 'Sale discount (Regular)', value: `${M}KES 30` },
      { label: 'VAT included', value: 'KES 180' },
      { label: 'Points', value: 'About 1,500 points', positive: true },
    ]);
  });

  test.each([
    { name: 'tax not worked out', priced: { tax_cents: null }, fields: {}, absent: 'VAT' },
    { name: 'tax on top', priced: { tax_cents: 1600, prices_include_tax: false }, fields: {}, present: 'VAT' },
    { name: 'points without a customer', priced: {}, fields: { pointsEstimate: 20 }, absent: 'Points' },
    { name: 'points without an estimate', priced: {}, fields: { hasCustomer: true }, absent: 'Points' },
    { name: 'a sale discount without a reason', priced: { sale_discount_cents: 100 }, fields: {}, present: 'Sale discount' },
  ])('$name', ({ priced, fields, absent, present }) => {
    const labels = totalRows(totals(priced, fields)).map((row) => row.label);
    if (absent) expect(labels).not.toContain(absent);
    if (present) expect(labels).toContain(present);
  });
});

describe('line details', () => {
  function details(priced: Record<string, unknown> | null, fields: Partial<LineDetailInput> = {}): string[] {
    return lineDetails({
      priced,
      quantity: '2.000',
      unitLabel: null,
      weighed: false,
      amountCents: null,
      ageChecked: false,
      noLongerSold: false,
      priceChanged: false,
      ...fields,
    });
  }

  test('until priced the price reads "…"', () => {
    expect(details(null)).toEqual(['2 × …']);
  });

  test.each([
    { name: 'a staff discount without a reason', priced: { staff_discount_cents: 1000 }, text: `Discount ${M}KES 10` },
    {
      name: 'a staff discount with its reason',
      priced: { staff_discount_cents: 1000, discount_reason: 'Damaged' },
      text: `Discount (Damaged) ${M}KES 10`,
    },
    { name: 'an offer', priced: { offer_discount_cents: 250 }, text: `Offer ${M}KES 2.50` },
    { name: 'a promotion', priced: { promotion_discount_cents: 300 }, text: `Promotion ${M}KES 3` },
    { name: 'a reward', priced: { reward_discount_cents: 6000 }, text: `Reward ${M}KES 60` },
    { name: 'a membership', priced: { membership_covered: true }, text: 'Covered by membership' },
  ])('$name', ({ priced, text }) => {
    expect(details({ unit_price_cents: 6000, ...priced })).toEqual([`2 × KES 60`, text]);
  });

  test('the unit label wins over the priced symbol; weighed and amount lines say so', () => {
    const priced = { unit_price_cents: 50000, unit_symbol: 'kg' };
    expect(details(priced, { quantity: '1.250', weighed: true })[0]).toBe('1.25 kg × KES 500 · Weighed');
    expect(details(priced, { unitLabel: 'Crate' })[0]).toBe('2 Crate × KES 500');
    expect(details(priced, { quantity: '0.300', amountCents: 15000 })[0]).toBe(`0.3 kg × KES 500 · KES 150 worth`);
  });

  test('package contents follow the line quantity', () => {
    const priced = {
      unit_price_cents: 100,
      package_items: [
        { name: 'Wash', quantity: 1 },
        { name: 'Wax', quantity: 2 },
      ],
    };
    expect(details(priced, { quantity: '1.000' }).slice(1)).toEqual(['Wash', '2 \u00d7 Wax']);
    expect(details(priced, { quantity: '2.000' }).slice(1)).toEqual(['2 \u00d7 Wash', '4 \u00d7 Wax']);
  });

  test('age checked only once confirmed; no longer sold before a changed price', () => {
    const priced = { unit_price_cents: 100, age_restricted: true };
    expect(details(priced)).not.toContain('Age checked');
    expect(details(priced, { ageChecked: true })).toContain('Age checked');
    expect(details(priced, { noLongerSold: true, priceChanged: true }).at(-1)).toBe('No longer sold');
    expect(details(priced, { priceChanged: true }).at(-1)).toBe('Price changed since it was suspended');
  });
});
