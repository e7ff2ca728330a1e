import { describe, expect, test } from 'vitest';
import {
  amountDue,
  billTotalRows,
  depositRows,
  equalShares,
  finalNumbersText,
  formatRoundedMoney,
  guestsText,
  openDurationText,
  packagePriceText,
  packageTitle,
  reservationNoteLines,
  tableStatusText,
} from './restaurantFormat';
import type { BillTotals, TabReservationInfo, TabSummary } from './restaurantRecords';

const MIN = 60_000;
const MINUS = '\u2212';

describe('how long a bill has been open', () => {
  test.each([
    { minutes: 0, text: '0 min' },
    { minutes: 59, text: '59 min' },
    { minutes: 59.9, text: '59 min' },
    { minutes: 60, text: '1 h' },
    { minutes: 135, text: '2 h 15 min' },
    { minutes: 600, text: '10 h' },
    { minutes: -5, text: '0 min' },
  ])('$minutes minutes read "$text"', ({ minutes, text }) => {
    expect(openDurationText(1_000_000, 1_000_000 + minutes * MIN)).toBe(text);
  });

  test.each([
    { name: 'a free table', tab: null, text: 'Free' },
    { name: 'a printed bill', tab: { opened_at: 0, bill_printed_at: 5 * MIN }, text: 'Bill printed' },
    { name: 'an open bill', tab: { opened_at: 0, bill_printed_at: null }, text: 'Open 1 h 5 min' },
  ])('$name: "$text"', ({ tab, text }) => {
    expect(tableStatusText({ tab: tab as TabSummary | null }, 65 * MIN)).toBe(text);
  });
});

describe('guests and money', () => {
  test.each([
    { count: null, text: '' },
    { count: 0, text: '' },
    { count: -2, text: '' },
    { count: 1, text: '1 guest' },
    { count: 4, text: '4 guests' },
  ])('guestsText($count) is "$text"', ({ count, text }) => {
    expect(guestsText(count)).toBe(text);
  });

  test.each([
    { cents: 1250, text: 'KES 13' },
    { cents: 1249, text: 'KES 12' },
    { cents: 50, text: 'KES 1' },
    { cents: 0, text: 'KES 0' },
    { cents: 123456789, text: 'KES 1,234,568' },
  ])('formatRoundedMoney($cents) is "$text"', ({ cents, text }) => {
    expect(formatRoundedMoney(cents)).toBe(text);
  });

  test.each([
    { amount: 1000, parts: 3, shares: [334, 333, 333] },
    { amount: 1001, parts: 2, shares: [501, 500] },
    { amount: 900, parts: 3, shares: [300, 300, 300] },
    { amount: 2, parts: 3, shares: [2, 0, 0] },
    { amount: 0, parts: 3, shares: [] },
    { amount: 1000, parts: 0, shares: [] },
    { amount: -500, parts: 2, shares: [] },
  ])('equalShares($amount, $parts) is $shares', ({ amount, parts, shares }) => {
    expect(equalShares(amount, parts)).toEqual(shares);
  });

  test.each([
    { name: 'the due amount when given', bill: { due_cents: 700, total_cents: 1000 }, prompts: 200, due: 700 },
    { name: 'else the total less what phone prompts paid', bill: { total_cents: 1000 }, prompts: 200, due: 800 },
  ])('what is left to pay: $name', ({ bill, prompts, due }) => {
    expect(amountDue({ bill: bill as BillTotals, prompts_paid_cents: prompts })).toBe(due);
  });
});

function totals(fields: Partial<BillTotals>): BillTotals {
  return {
    subtotal_cents: 100000,
    service_charge_cents: 0,
    service_charge_label: 'Service 10%',
    tax_cents: 16000,
    total_cents: 100000,
    ...fields,
  };
}

describe('the rows under a bill', () => {
  test.each([
    { name: 'tax included, no charge, no treat', bill: totals({}), treat: null, rows: [] },
    {
      name: 'a service charge',
      bill: totals({ service_charge_cents: 10000, total_cents: 110000 }),
      treat: null,
      rows: [
        { label: 'Subtotal', value: 'KES 1,000' },
        { label: 'Service 10%', value: 'KES 100' },
      ],
    },
    {
      name: 'a birthday treat with its description',
      bill: totals({ treat_discount_cents: 45050, total_cents: 54950 }),
      treat: { description: 'Free dessert' },
      rows: [
        { label: 'Subtotal', value: 'KES 1,000' },
        { label: 'Birthday treat: Free dessert', value: `${MINUS}KES 451`, positive: true },
      ],
    },
    {
      name: 'a birthday treat without a description',
      bill: totals({ treat_discount_cents: 10000, total_cents: 90000 }),
      treat: null,
      rows: [
        { label: 'Subtotal', value: 'KES 1,000' },
        { label: 'Birthday treat', value: `${MINUS}KES 100`, positive: true },
      ],
    },
    {
      name: 'tax added on top',
      bill: totals({ tax_cents: 16000, total_cents: 116000 }),
      treat: null,
      rows: [{ label: 'VAT', value: 'KES 160' }],
    },
    {
      name: 'no tax at all',
      bill: totals({ tax_cents: null, total_cents: 116000 }),
      treat: null,
      rows: [],
    },
  ])('$name', ({ bill, treat, rows }) => {
    expect(billTotalRows({ bill, birthday_treat: treat as never })).toEqual(rows);
  });

  test.each([
    { name: 'no deposit', bill: totals({}), rows: [] },
    {
      name: 'a deposit smaller than the bill',
      bill: totals({ deposit_applied_cents: 20000, due_cents: 80000 }),
      rows: [
        { label: 'Deposit', value: `${MINUS}KES 200`, positive: true },
        { label: 'Left to pay', value: 'KES 800' },
      ],
    },
    {
      name: 'a deposit larger than the bill',
      bill: totals({ deposit_applied_cents: 100000, due_cents: 0, deposit_extra_cents: 5000 }),
      rows: [
        { label: 'Deposit', value: `${MINUS}KES 1,000`, positive: true },
        { label: 'Left to pay', value: 'KES 0' },
        { label: 'Deposit left over', value: 'KES 50' },
      ],
    },
  ])('deposit rows: $name', ({ bill, rows }) => {
    expect(depositRows({ bill })).toEqual(rows);
  });
});

function reservation(fields: Partial<TabReservationInfo>): TabReservationInfo {
  return {
    reservation_uuid: 'res-1',
    reference: 'R-1',
    guest_name: 'Amina',
    party_size: 4,
    occasion_label: null,
    birthday: false,
    allergies: null,
    special_requests: null,
    ...fields,
  };
}

describe('reservations and packages', () => {
  test.each([
    { name: 'no reservation', reservation: null, lines: [] },
    { name: 'nothing noted', reservation: reservation({}), lines: [] },
    { name: 'a birthday without a label', reservation: reservation({ birthday: true }), lines: ['Occasion: Birthday'] },
    {
      name: 'a birthday labelled Birthday',
      reservation: reservation({ birthday: true, occasion_label: 'Birthday' }),
      lines: ['Occasion: Birthday'],
    },
    {
      name: 'a birthday with another label',
      reservation: reservation({ birthday: true, occasion_label: 'Graduation' }),
      lines: ['Occasion: Birthday, Graduation'],
    },
    {
      name: 'an occasion, allergies and a request',
      reservation: reservation({ occasion_label: 'Anniversary', allergies: 'nuts', special_requests: 'window seat' }),
      lines: ['Occasion: Anniversary', 'Allergies: nuts', 'Asked for: window seat'],
    },
  ])('$name', ({ reservation, lines }) => {
    expect(reservationNoteLines({ reservation })).toEqual(lines);
  });

  test('a package reads its name, heads and prices in whole shillings', () => {
    const pkg = { name: 'Nyama choma feast', head_count: 6, total_cents: 1200050, price_per_head_cents: 200008 };
    expect(packageTitle(pkg)).toBe('Nyama choma feast · 6 guests');
    expect(packagePriceText(pkg)).toBe('KES 12,001 · KES 2,000 a guest');
  });

  test.each([
    { locked: true, by: '2026-12-17', text: 'Final numbers locked' },
    { locked: false, by: '2026-12-17', text: 'Final numbers by 2026-12-17' },
    { locked: false, by: null, text: null },
  ])('final numbers: $text', ({ locked, by, text }) => {
    expect(finalNumbersText({ final_numbers_locked: locked, final_numbers_by: by })).toBe(text);
  });
});
