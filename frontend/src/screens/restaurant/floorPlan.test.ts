import { describe, expect, test } from 'vitest';
import { floorPlan, NOON, reservationView, tableView, tabSummary } from '../../lib/restaurant.fixture';
import type { TableReservation } from '../../lib/restaurantRecords';
import { otherTabDetail, planTabDetail, reservationsDue, tileLabel, tileLines, tilePlacement } from './floorPlan';

const MIN = 60_000;

const booked: TableReservation = {
  reservation_uuid: 'res-1',
  local_time: '19:30',
  guest_name: 'Amina',
  party_size: 4,
  status: 'confirmed',
  status_words: 'Confirmed',
  package_name: 'Birthday feast',
};

function texts(table: Parameters<typeof tileLines>[0]): string[] {
  return tileLines(table, NOON + 75 * MIN).map((line) => line.text);
}

describe('a table tile', () => {
  test.each([
    { name: 'a free table', table: tableView(), lines: ['Free', '4 seats'] },
    {
      name: 'a free table booked today',
      table: tableView({ reservation: booked }),
      lines: ['Reserved 19:30', 'Amina · 4', 'Birthday feast'],
    },
    {
      name: 'an open bill',
      table: tableView({ tab: tabSummary({ total_cents: 123450 }) }),
      lines: ['Open 1 h 15 min', 'Wanjiru · 4', 'KES 1,234.50'],
    },
    {
      name: 'ready dishes come before a payment hold',
      table: tableView({ tab: tabSummary({ ready_dishes: 3, payment_hold: 'Being paid on Till 2' }) }),
      lines: ['3 ready', 'Wanjiru · 4', 'KES 0'],
    },
    {
      name: 'a payment hold without ready dishes',
      table: tableView({ tab: tabSummary({ payment_hold: 'Being paid on Till 2', edited_elsewhere: 'Updated on the web' }) }),
      lines: ['Being paid on Till 2', 'Wanjiru · 4', 'KES 0'],
    },
    {
      name: 'a bill changed on the web, printed',
      table: tableView({ tab: tabSummary({ edited_elsewhere: 'Updated on the web', bill_printed_at: NOON }) }),
      lines: ['Updated on the web', 'Wanjiru · 4', 'KES 0'],
    },
    {
      name: 'a printed bill without covers and two more bills',
      table: tableView({ tab: tabSummary({ bill_printed_at: NOON, covers: null }), more_bills: 2 }),
      lines: ['Bill printed', 'Wanjiru · +2 bills', 'KES 0'],
    },
    {
      name: 'one more bill, with alerts and a later booking',
      table: tableView({
        tab: tabSummary({ alerts: ['Birthday', 'Allergies: nuts'] }),
        more_bills: 1,
        reservation: booked,
      }),
      lines: ['Open 1 h 15 min', 'Wanjiru · 4 · +1 bill', 'Birthday · Allergies', 'KES 0', 'Next: 19:30 Amina'],
    },
  ])('$name', ({ table, lines }) => {
    expect(texts(table)).toEqual(lines);
  });

  test('only the ready count is marked to animate', () => {
    const lines = tileLines(tableView({ tab: tabSummary({ ready_dishes: 2 }) }), NOON);
    expect(lines.filter((line) => line.kind === 'ready').map((line) => line.text)).toEqual(['2 ready']);
  });

  test.each([
    { name: 'a free table', table: tableView(), label: 'Table T4, free, 4 seats' },
    {
      name: 'a free table booked today',
      table: tableView({ reservation: booked }),
      label: 'Table T4, free, 4 seats, reserved 19:30 for Amina, 4 guests, Birthday feast',
    },
    {
      name: 'a bill with everything',
      table: tableView({
        tab: tabSummary({
          ready_dishes: 3,
          payment_hold: 'Being paid on Till 2',
          edited_elsewhere: 'Updated on the web',
          alerts: ['Allergies: nuts'],
          covers: 1,
          total_cents: 50000,
        }),
        more_bills: 1,
      }),
      label:
        'Table T4, Open 1 h 15 min, 3 ready, Being paid on Till 2, Updated on the web, 1 bill more, Allergies: nuts, ' +
        'Wanjiru, 1 guest, KES 500',
    },
    {
      name: 'a bill without covers',
      table: tableView({ tab: tabSummary({ covers: null }) }),
      label: 'Table T4, Open 1 h 15 min, Wanjiru, KES 0',
    },
  ])('spoken label of $name', ({ table, label }) => {
    expect(tileLabel(table, NOON + 75 * MIN)).toBe(label);
  });

  test('sits on the plan in percent of its size', () => {
    const table = tableView({ x: 250, y: 100, width: 100, height: 50 });
    expect(tilePlacement(table, { width: 1000, height: 500 })).toEqual({ left: 25, top: 20, width: 10, height: 10 });
  });
});

describe('the side of the floor', () => {
  test.each([
    { name: 'one table, none open', tables: [tableView()], detail: '0 open · 1 table' },
    {
      name: 'six tables, one open',
      tables: [tableView({ tab: tabSummary() }), ...Array.from({ length: 5 }, (_, i) => tableView({ uuid: `t${i}` }))],
      detail: '1 open · 6 tables',
    },
  ])('plan tab detail, $name', ({ tables, detail }) => {
    expect(planTabDetail(floorPlan({ tables }))).toBe(detail);
  });

  test('reservations counted are today\'s that can arrive or be seated', () => {
    const reservations = [
      reservationView({ uuid: 'a' }),
      reservationView({ uuid: 'b', can_seat: false }),
      reservationView({ uuid: 'c', can_seat: false, can_arrive: false }),
      reservationView({ uuid: 'd', day: 'tomorrow' }),
    ];
    expect(reservationsDue({ today: '', tomorrow: '', reservations })).toBe(2);
    expect(reservationsDue(null)).toBe(0);
  });

  test.each([
    { name: 'a payment hold', tab: { payment_hold: 'Being paid on Till 2', ready_dishes: 2, edited_elsewhere: 'Updated on the web' }, detail: 'Wanjiru · Being paid on Till 2' },
    { name: 'ready dishes', tab: { ready_dishes: 2, unsent_lines: 1 }, detail: 'Wanjiru · 2 ready' },
    { name: 'a printed bill', tab: { bill_printed_at: NOON, unsent_lines: 1 }, detail: 'Wanjiru · Bill printed' },
    { name: 'dishes not sent', tab: { unsent_lines: 2 }, detail: 'Wanjiru · 2 not sent' },
    { name: 'all sent, changed on a phone', tab: { edited_elsewhere: "Updated on Juma's phone" }, detail: "Wanjiru · All sent · Updated on Juma's phone" },
  ])('takeaway detail with $name', ({ tab, detail }) => {
    expect(otherTabDetail(tabSummary(tab))).toBe(detail);
  });
});
