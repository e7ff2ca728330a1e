import { describe, expect, test } from 'vitest';
import { NOON, tabSummary, tabView } from '../../lib/restaurant.fixture';
import { billInfoLine, lineQuantityText, optionText, payButtonText, treatOffer, TREAT_PERMISSION } from './billPage';

const totals = tabView().bill;

describe('the line under the place', () => {
  test.each([
    ['every part', {}, 'Wanjiru · 4 guests · T01-000001'],
    ['one guest, printed at 14:05', { covers: 1, bill_printed_at: NOON + 125 * 60_000 }, 'Wanjiru · 1 guest · T01-000001 · Bill printed 14:05'],
    ['no guest count', { covers: 0, waiter_name: '' }, 'T01-000001'],
  ])('%s', (_, fields, line) => {
    expect(billInfoLine(tabSummary(fields))).toBe(line);
  });
});

test('a line reads its quantity and unit price, an option its price only when it costs', () => {
  expect(lineQuantityText({ quantity: '1.500', unit_price_cents: 20000 })).toBe('1.5 × KES 200');
  expect(optionText({ name: 'Chilli', charged_cents: 50 })).toBe('Chilli · KES 0.50');
  expect(optionText({ name: 'Plain', charged_cents: 0 })).toBe('Plain');
});

describe('the main button', () => {
  test.each([
    ['the due in whole shillings', { total_cents: 123456, due_cents: 123456 }, 'Pay KES 1,235'],
    ['the total without a due', { total_cents: 50000, due_cents: undefined }, 'Pay KES 500'],
    ['a deposit covering the bill', { total_cents: 50000, due_cents: 0, deposit_applied_cents: 200000 }, 'Close with the Deposit'],
    ['nothing due and no deposit', { total_cents: 0, due_cents: 0, deposit_applied_cents: 0 }, 'Pay KES 0'],
  ])('%s', (_, fields, text) => {
    expect(payButtonText({ bill: { ...totals, ...fields } })).toBe(text);
  });
});

test('the treat is offered only to a session that may give it', () => {
  const offer = { grant_uuid: 'grant-1', description: '10% off' };
  const view = tabView({ birthday_treat_offer: offer });
  expect(treatOffer(view, (permission) => permission === TREAT_PERMISSION)).toBe(offer);
  expect(treatOffer(view, () => false)).toBeNull();
  expect(treatOffer(tabView(), () => true)).toBeNull();
});
