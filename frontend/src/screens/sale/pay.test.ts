// The pay screen's rules: quick cash amounts, how cash and other payments go into the list of drafts, and which
// figure the summary shows.
import { describe, expect, test } from 'vitest';
import {
  addCash,
  addNonCash,
  nextShare,
  offeredTabs,
  quickCashAmounts,
  removeDraft,
  settleState,
  sharesPaid,
  shillingsText,
  suggestedAmount,
  tabForKey,
  type PayDraft,
  type SettleFacts,
  type Tender,
} from './pay';

const NOW = 1766044800000;

function card(amount: number, key = `card-${amount}`): PayDraft {
  return { key, label: 'Card', tender: { method: 'card', amount_cents: amount, reference: 'A1', status: 'confirmed' } };
}

function cash(amount: number, tendered: number | undefined, key = 'cash-1'): PayDraft {
  const tender: Tender = { method: 'cash', amount_cents: amount, reference: null, status: 'confirmed' };
  if (tendered !== undefined) tender.tendered_cents = tendered;
  return { key, label: 'Cash', tender };
}

function cardTender(amount: number): Tender {
  return { method: 'card', amount_cents: amount, reference: 'B2', status: 'confirmed' };
}

describe('quick cash amounts', () => {
  test.each([
    [123450, [123450, 125000, 130000, 150000, 200000]],
    [120000, [120000, 150000, 200000]],
    [100000, [100000]],
    [4999, [4999, 5000, 10000, 50000, 100000]],
    [1, [1, 5000, 10000, 50000, 100000]],
    [0, []],
    [-500, []],
  ])('%i cents offer %j', (amount, expected) => {
    expect(quickCashAmounts(amount)).toEqual(expected);
  });
});

describe('adding cash', () => {
  test('more cash joins the one cash draft, which keeps its key and pays at most the due', () => {
    const first = addCash([], 50000, 100000, NOW);
    expect(first).toEqual([cash(50000, 50000, `cash-${NOW}`)]);
    const second = addCash(first!, 100000, 100000, NOW + 5);
    expect(second).toEqual([cash(100000, 150000, `cash-${NOW}`)]);
  });

  test('the cash draft stands after the other payments and pays what they leave', () => {
    expect(addCash([cash(20000, 20000), card(30000)], 100000, 100000, NOW)).toEqual([
      card(30000),
      cash(70000, 120000),
    ]);
  });

  test('a cash draft without handed-over cash counts its amount as handed over', () => {
    expect(addCash([cash(30000, undefined)], 10000, 100000, NOW)).toEqual([cash(40000, 40000)]);
  });

  test('cash that would pay nothing leaves the drafts alone', () => {
    expect(addCash([card(100000)], 5000, 100000, NOW)).toBeNull();
  });
});

describe('adding a payment other than cash', () => {
  test('a card after cash handed over beyond the due leaves the cash paying the rest, after the card', () => {
    const drafts = [cash(100000, 200000)];
    expect(addNonCash(drafts, 'Card', cardTender(40000), 100000, NOW)).toEqual([
      { key: `card-${NOW}`, label: 'Card', tender: cardTender(40000) },
      cash(60000, 200000),
    ]);
  });

  test('a card covering the whole due drops the cash draft', () => {
    const next = addNonCash([cash(50000, 50000)], 'Card', cardTender(100000), 100000, NOW);
    expect(next?.map((draft) => draft.tender.method)).toEqual(['card']);
  });

  test('cash handed over below what is left keeps its amount', () => {
    const next = addNonCash([cash(20000, 20000)], 'Card', cardTender(30000), 100000, NOW);
    expect(next?.at(-1)).toEqual(cash(20000, 20000));
  });

  test.each([
    ['more than the due', [] as PayDraft[], 100001],
    ['more than the other payments leave', [card(60000)], 40001],
    ['nothing', [] as PayDraft[], 0],
  ])('%s does not fit', (_name, drafts, amount) => {
    expect(addNonCash(drafts, 'Card', cardTender(amount), 100000, NOW)).toBeNull();
  });

  test('a second payment of the same method in the same millisecond gets a key of its own', () => {
    const first = addNonCash([], 'Card', cardTender(100), 100000, NOW)!;
    const second = addNonCash(first, 'Card', cardTender(200), 100000, NOW)!;
    expect(second.map((draft) => draft.key)).toEqual([`card-${NOW}`, `card-${NOW + 1}`]);
  });

  test('cash does not count against the fit, as cash gives change', () => {
    expect(addNonCash([cash(100000, 100000)], 'Card', cardTender(100000), 100000, NOW)).not.toBeNull();
  });
});

test('removing a draft leaves the cash draft as it is', () => {
  const drafts = [card(40000), cash(60000, 200000)];
  const { drafts: left, removed } = removeDraft(drafts, 'card-40000');
  expect(left).toEqual([cash(60000, 200000)]);
  expect(removed).toEqual(card(40000));
});

describe('settle state', () => {
  const progress = { paid_cents: 100000, remaining_cents: 0, over_cents: 0, change_cents: 0, complete: true };
  const base: SettleFacts = {
    totalCents: 100000,
    dueCents: 100000,
    payBackCents: 0,
    hasExchange: false,
    remainingCents: 0,
    progress,
  };
  test.each<[string, Partial<SettleFacts>, string]>([
    ['an exchange credit above the new cart', { payBackCents: 100000, dueCents: 0, hasExchange: true }, 'pay_back'],
    ['an exchange credit that covers the cart', { dueCents: 0, hasExchange: true }, 'covered'],
    ['a total of 0', { totalCents: 0, dueCents: 0 }, 'nothing'],
    ['more paid than the total', { progress: { ...progress, over_cents: 100, complete: false } }, 'over'],
    ['money still to pay', { remainingCents: 500, progress: null }, 'left'],
    ['paid exactly or with change', {}, 'change'],
  ])('%s gives %s', (_name, facts, expected) => {
    expect(settleState({ ...base, ...facts })).toBe(expected);
  });
});

describe('suggested amounts', () => {
  test.each([
    [123450, '1234.5'],
    [120000, '1200'],
    [105, '1.05'],
    [110, '1.1'],
  ])('%i cents are written %s', (cents, text) => {
    expect(shillingsText(cents)).toBe(text);
  });

  test('the next guest share is suggested, capped at what is left', () => {
    expect(suggestedAmount(500000, nextShare([250000, 250000, 250000], 250000))).toBe('2500');
    expect(suggestedAmount(100000, nextShare([250000, 250000], 0))).toBe('1000');
    expect(suggestedAmount(400000, nextShare([250000, 250000], 500000))).toBe('4000');
    expect(suggestedAmount(0, null)).toBe('');
  });
});

describe("the guests' shares", () => {
  // KES 850 in two, and KES 10 in three (the odd cents go to the first guest).
  const two = [42500, 42500];
  const three = [334, 333, 333];
  test.each<[string, number[], number, number, number | null]>([
    ['nothing paid', two, 0, 0, 42500],
    ['KES 5 of the first share', two, 500, 0, 42000],
    ['the first share exactly', two, 42500, 1, 42500],
    ['the first share and KES 5 more', two, 43000, 1, 42000],
    ['the whole bill', two, 85000, 2, null],
    ['more than the bill', two, 100000, 2, null],
    ['one cent short of two shares', three, 666, 1, 1],
    ['two uneven shares', three, 667, 2, 333],
    ['one share only', [85000], 0, 0, null],
    ['no shares', [], 500, 0, null],
  ])('%s: %j with %i paid', (_case, shares, paid, count, next) => {
    expect(sharesPaid(shares, paid)).toBe(count);
    expect(nextShare(shares, paid)).toBe(next);
  });
});

describe('pay keys', () => {
  const all = offeredTabs(() => true, true);
  test.each([
    ['a', null],
    ['C', 'cash'],
    ['m', 'mpesa'],
    ['K', 'card'],
    ['r', 'credit'],
    ['x', null],
  ])('%s chooses %s', (key, tab) => {
    expect(tabForKey(key, all)).toBe(tab);
  });

  test('credit is offered only with a customer who may buy on credit, and a method only when accepted', () => {
    expect(offeredTabs(() => true, false).map((c) => c.tab)).toEqual(['cash', 'mpesa', 'card']);
    expect(offeredTabs((method) => method !== 'mpesa', true).map((c) => c.tab)).toEqual(['cash', 'card', 'credit']);
    expect(tabForKey('m', offeredTabs((method) => method !== 'mpesa', true))).toBeNull();
  });
});
