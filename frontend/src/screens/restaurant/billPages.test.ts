// The pure parts of the bill menu, the split page and the conflict dialogs.
import { describe, expect, test } from 'vitest';
import { NOON, floorPlan, tableView, tabLine, tabSummary, tabView } from '../../lib/restaurant.fixture';
import { freeTables, maskedPhone, otherBills, wholeNumber } from './billMenu';
import { closingRight, conflictText, orphanedHow } from './conflicts';
import { billSeats, dishSplitGroups, equalParts, seatSplitGroups } from './split';

describe('the bill menu', () => {
  test.each([
    { phone: '254712345678', masked: '*********678' },
    { phone: '+254 712 345 678', masked: '*********678' },
    { phone: '0712', masked: '*712' },
    { phone: '678', masked: '***' },
    { phone: '', masked: '***' },
  ])('the phone $phone shows as $masked', ({ phone, masked }) => {
    expect(maskedPhone(phone)).toBe(masked);
  });

  test.each([
    { text: '', n: 0 },
    { text: '12', n: 12 },
    { text: '007', n: 7 },
    { text: '1.5', n: 0 },
    { text: 'x', n: 0 },
  ])('the guests text "$text" reads $n', ({ text, n }) => {
    expect(wholeNumber(text)).toBe(n);
  });

  test('free tables run plan by plan in plan order, without tables holding a bill', () => {
    const taken = tabSummary();
    const view = {
      floor_plans: [
        floorPlan({ name: 'Hall', tables: [tableView({ uuid: 'a', tab: taken }), tableView({ uuid: 'b' })] }),
        floorPlan({ uuid: 'p2', name: 'Terrace', tables: [tableView({ uuid: 'c' }), tableView({ uuid: 'd', tab: taken })] }),
      ],
    };
    expect(freeTables(view).map((free) => [free.planName, free.table.uuid])).toEqual([
      ['Hall', 'b'],
      ['Terrace', 'c'],
    ]);
    expect(freeTables({ floor_plans: [floorPlan({ tables: [tableView({ tab: taken })] })] })).toEqual([]);
    expect(freeTables(null)).toEqual([]);
  });

  test('other bills leave out the current one and keep the order given', () => {
    const bills = ['s1', 's2', 's3'].map((sale_uuid) => tabSummary({ sale_uuid }));
    expect(otherBills(bills, 's2').map((b) => b.sale_uuid)).toEqual(['s1', 's3']);
  });
});

describe('split groups', () => {
  const lines = [tabLine({ uuid: 'a' }), tabLine({ uuid: 'b' }), tabLine({ uuid: 'c' }), tabLine({ uuid: 'd' })];

  test.each([
    { name: 'guests 2 and 3 of 3: two groups, guest 2 first', given: { c: 3, a: 2, d: 2 }, count: 3, groups: [['a', 'd'], ['c']] },
    { name: 'a line given to guest 3 after lowering to 2 stays', given: { a: 3, b: 2 }, count: 2, groups: [['b']] },
    { name: 'every line on this bill', given: { a: 1 }, count: 4, groups: [] },
    { name: 'a guest without dishes gives no group', given: { b: 4 }, count: 4, groups: [['b']] },
  ])('by dish, $name', ({ given, count, groups }) => {
    expect(dishSplitGroups(lines, new Map(Object.entries(given)), count)).toEqual(groups);
  });

  test.each([
    { name: 'seats 1, 2 and 4: seat 2 then seat 4, unseated lines stay', seats: [4, null, 1, 2, 4], groups: [['d'], ['a', 'e']], all: [1, 2, 4] },
    { name: 'one seat and unseated lines: none', seats: [3, null, 3], groups: [], all: [3] },
    { name: 'no seats: none', seats: [null], groups: [], all: [] },
  ])('by seat, $name', ({ seats, groups, all }) => {
    const seated = seats.map((seat, i) => tabLine({ uuid: 'abcde'[i], seat }));
    expect(seatSplitGroups(seated)).toEqual(groups);
    expect(billSeats(seated)).toEqual(all);
  });

  test.each([
    { text: '', parts: 0 },
    { text: '0', parts: 0 },
    { text: '1', parts: 1 },
    { text: '3', parts: 3 },
    { text: '75', parts: 50 },
  ])('equal guests "$text" give $parts parts', ({ text, parts }) => {
    expect(equalParts(text)).toBe(parts);
  });
});

describe('conflicts and orphaned dishes', () => {
  test.each([
    { reason: 'paid_elsewhere', how: 'paid on another device' },
    { reason: 'unpaid', how: 'marked left without paying' },
    { reason: 'voided', how: 'voided on another device' },
    { reason: 'merged', how: 'merged into another bill' },
    { reason: 'toString', how: 'closed on another device' },
    { reason: 'lost', how: 'closed on another device' },
    { reason: null, how: 'closed on another device' },
  ])('a bill closed for $reason was $how', ({ reason, how }) => {
    expect(orphanedHow(reason)).toBe(how);
  });

  test.each([
    { kind: 'tab.voided', reason: 'Wrong table', text: 'Voided by Otieno at 12:00: Wrong table' },
    { kind: 'tab.left_unpaid', reason: null, text: 'Marked left without paying by Otieno at 12:00' },
    { kind: 'tab.voided', reason: '', text: 'Voided by Otieno at 12:00' },
  ])('a refused $kind reads "$text"', ({ kind, reason, text }) => {
    expect(conflictText({ kind, reason, attempted_by_name: 'Otieno', attempted_at: NOON })).toBe(text);
  });

  test.each([
    { name: 'a void with nothing sent needs nothing', kind: 'tab.voided', sent: null, right: null },
    {
      name: 'a void with a sent dish needs the sent-lines right',
      kind: 'tab.voided',
      sent: NOON,
      right: { permission: 'tenant.pos.sent_lines.void', reason: 'Void T4.' },
    },
    {
      name: 'a left-unpaid mark always needs its right',
      kind: 'tab.left_unpaid',
      sent: null,
      right: { permission: 'tenant.pos.tabs.left_unpaid', reason: 'T4 left without paying.' },
    },
  ])('closing a bill: $name', ({ kind, sent, right }) => {
    const bill = tabView({ lines: [tabLine(), tabLine({ uuid: 'line-2', sent_at: sent })] });
    expect(closingRight(bill, kind === 'tab.left_unpaid')).toEqual(right);
  });
});
