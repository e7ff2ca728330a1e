import { describe, expect, test } from 'vitest';
import { floorPlan, reservationView, restaurantView, tableView, tabSummary } from '../../lib/restaurant.fixture';
import type { ReservationsView } from '../../lib/restaurantRecords';
import {
  activeParties,
  arrivedCountSent,
  bookedText,
  freeTablesInOrder,
  noticeHeldBack,
  noticeTimerDelay,
  partyLines,
  reservationLines,
  typedNumber,
  waitlistAddInput,
  waitlistCountText,
  walkInInput,
  type BookedReservation,
  type WaitingList,
  type WaitingParty,
} from './bookings';
import { waitingParty } from './bookings.fixture';

const NOW = Date.UTC(2026, 11, 18, 15, 0, 0);

function booked(fields: Partial<BookedReservation> = {}): BookedReservation {
  return {
    ...reservationView(),
    status: 'confirmed',
    table_names: [],
    area_preference: null,
    waiting_to_send: false,
    deposit_due_cents: 0,
    birthday_treat: null,
    can_no_show: true,
    ...fields,
  };
}

function party(fields: Partial<WaitingParty> = {}): WaitingParty {
  return waitingParty({ added_at: NOW - 5 * 60000, ...fields });
}

function texts(lines: { text: string; weight?: string }[]): string[] {
  return lines.map((line) => (line.weight ? `${line.weight}: ${line.text}` : line.text));
}

describe('numbers typed by the host', () => {
  test.each([
    { typed: '12', read: 12 },
    { typed: '12a', read: 12 },
    { typed: '  7', read: 7 },
    { typed: '-5', read: -5 },
    { typed: '+3', read: 3 },
    { typed: '0', read: 0 },
    { typed: 'a1', read: null },
    { typed: '', read: null },
    { typed: '--5', read: null },
    { typed: '- 5', read: null },
  ])('"$typed" reads as $read', ({ typed, read }) => {
    expect(typedNumber(typed)).toBe(read);
  });

  test.each([
    { here: 4, party: 4, sent: null },
    { here: 6, party: 4, sent: null },
    { here: 3, party: 4, sent: 3 },
  ])('$here guests of a party of $party send $sent as the arrived count', ({ here, party, sent }) => {
    expect(arrivedCountSent(here, party)).toBe(sent);
  });
});

describe('the counts', () => {
  const view = (reservations: BookedReservation[]): ReservationsView => ({ today: 'd', tomorrow: 'e', reservations });

  test('today books the guests of every reservation still coming, not tomorrow\'s', () => {
    const statuses = ['confirmed', 'arrived', 'seated', 'requested', 'cancelled', 'declined', 'no_show', 'expired'];
    const reservations = statuses.map((status, i) => booked({ uuid: `r${i}`, status, party_size: 3 }));
    reservations.push(booked({ uuid: 'later', day: 'tomorrow', party_size: 20 }));
    expect(bookedText(view(reservations))).toBe('12 guests booked');
  });

  test.each([
    { name: 'one guest', list: [booked({ party_size: 1 })], text: '1 guest booked' },
    { name: 'only cancelled', list: [booked({ status: 'cancelled' })], text: 'No guests booked' },
    { name: 'nothing loaded', list: null, text: 'No guests booked' },
  ])('$name: "$text"', ({ list, text }) => {
    expect(bookedText(list === null ? null : view(list))).toBe(text);
  });

  test.each([
    { list: { entries: [], waiting: 2, waiting_covers: 5, seated: 1 }, text: '2 waiting · 5 guests · 1 seated' },
    { list: { entries: [], waiting: 0, waiting_covers: 0, seated: 3 }, text: '0 waiting · No guests · 3 seated' },
    { list: null, text: null },
  ])('the waitlist reads "$text"', ({ list, text }) => {
    expect(waitlistCountText(list as WaitingList | null)).toBe(text);
  });
});

describe('a reservation tile', () => {
  test('every line, in order', () => {
    const lines = reservationLines(
      booked({
        local_time: '19:00',
        guest_name: 'Wanjiru',
        party_size: 4,
        table_names: ['A', 'B'],
        area_preference: 'Window',
        status_words: 'Here',
        waiting_to_send: true,
        birthday: true,
        occasion: 'anniversary',
        occasion_label: 'Anniversary',
        allergies: 'nuts',
        special_requests: 'High chair',
        deposit_paid_cents: 200000,
        deposit_due_cents: 150000,
        birthday_treat: 'Free dessert',
        package: {
          name: 'Beer tasting',
          head_count: 2,
          price_per_head_cents: 35000,
          total_cents: 70000,
          final_numbers_locked: false,
          final_numbers_by: '21:30',
        },
      }),
    );
    expect(texts(lines)).toEqual([
      'bold: 19:00 · Wanjiru',
      '4 guests · Table A + B · Window',
      'semibold: Here, not synced yet',
      'Birthday',
      'bold: Allergies: nuts',
      'Asked for: High chair',
      'Deposit paid KES 2,000',
      'Birthday treat: Free dessert',
      'bold: Beer tasting · 2 guests',
      'KES 700 · KES 350 a guest',
      'Final numbers by 21:30',
    ]);
  });

  test('only the lines whose facts are there', () => {
    expect(texts(reservationLines(booked({ local_time: '13:00', guest_name: 'Juma', party_size: 1, status_words: 'Booked' })))).toEqual([
      'bold: 13:00 · Juma',
      '1 guest',
      'semibold: Booked',
    ]);
  });

  test.each([
    { name: 'a deposit due', fields: { deposit_due_cents: 150000 }, line: 'Deposit not paid: KES 1,500' },
    { name: 'a birthday booked as such', fields: { birthday: true, occasion: 'birthday', occasion_label: '18th' }, line: '18th' },
    { name: 'a birthday without a label', fields: { birthday: true }, line: 'Birthday' },
    { name: 'another occasion', fields: { occasion: 'anniversary', occasion_label: 'Anniversary' }, line: 'Anniversary' },
  ])('$name: "$line"', ({ fields, line }) => {
    expect(texts(reservationLines(booked(fields))).slice(3)).toEqual([line]);
  });
});

describe('a waiting party', () => {
  test('every line, in order', () => {
    const lines = partyLines(
      party({
        added_clock: '14:48',
        guest_name: 'Baraka',
        party_size: 2,
        added_at: NOW - 12 * 60000 - 59000,
        quoted_wait_minutes: 20,
        area_preference: 'Bar',
        status_words: 'Waiting',
        waiting_to_send: true,
        notice_waiting_to_send: true,
        phone: '0712345678',
        notes: 'Pram',
      }),
      NOW,
    );
    expect(texts(lines)).toEqual([
      'bold: 14:48 · Baraka',
      '2 guests · Waiting 12 min · Quoted 20 min · Bar',
      'semibold: Waiting, not synced yet',
      'Table ready already sent',
      '0712345678',
      'Notes: Pram',
    ]);
  });

  test('a party added ahead of the till\'s clock has waited 0 minutes; a quote of 0 shows', () => {
    expect(partyLines(party({ added_at: NOW + 300000, quoted_wait_minutes: 0 }), NOW)[1].text).toBe('5 guests · Waiting 0 min · Quoted 0 min');
  });

  test('only waiting and told parties are listed, in the order received', () => {
    const entries = ['waiting', 'seated', 'notified', 'left', 'removed', 'waiting'].map((status, i) => party({ uuid: `w${i}`, status }));
    const list: WaitingList = { entries, waiting: 3, waiting_covers: 15, seated: 1 };
    expect(activeParties(list).map((entry) => entry.uuid)).toEqual(['w0', 'w2', 'w5']);
    expect(activeParties(null)).toEqual([]);
  });
});

describe('holding "Table ready" back', () => {
  test.each([
    { name: 'no notice yet', fields: {}, now: NOW, tick: NOW, held: false },
    { name: 'the last notice unsent', fields: { notice_waiting_to_send: true }, now: NOW, tick: NOW, held: true },
    { name: 'the next notice ahead', fields: { next_notice_at: NOW + 1 }, now: NOW, tick: NOW, held: true },
    { name: 'the next notice now', fields: { next_notice_at: NOW }, now: NOW, tick: NOW, held: false },
    { name: 'the tick past it, the clock not yet', fields: { next_notice_at: NOW + 5000 }, now: NOW, tick: NOW + 5020, held: false },
    { name: 'the clock past it, the tick not yet', fields: { next_notice_at: NOW + 5000 }, now: NOW + 15000, tick: NOW, held: false },
  ])('$name: held $held', ({ fields, now, tick, held }) => {
    expect(noticeHeldBack(party(fields), now, tick)).toBe(held);
  });

  test.each([
    { name: 'the earliest notice ahead, 20 ms after it', times: [NOW + 9000, null, NOW + 4000, NOW - 1000], delay: 4020 },
    { name: 'none ahead', times: [null, NOW - 1, NOW], delay: null },
    { name: 'no parties', times: [], delay: null },
  ])('the timer: $name', ({ times, delay }) => {
    const entries = times.map((at, i) => party({ uuid: `w${i}`, next_notice_at: at }));
    expect(noticeTimerDelay(entries, NOW)).toBe(delay);
  });
});

describe('the waitlist form', () => {
  const form = { guests: '2', name: ' Baraka ', phone: '', quotedWait: '', area: ' ', notes: '' };

  test.each([
    { name: 'no guests', change: { guests: '' }, error: 'Type how many guests are waiting.' },
    { name: '0 guests, and no name either', change: { guests: '0', name: '' }, error: 'Type how many guests are waiting.' },
    { name: 'a name and phone of spaces', change: { name: '  ', phone: ' ' }, error: "Type the guest's name or phone." },
    { name: 'a wait of 601', change: { quotedWait: '601' }, error: 'Type a wait of up to 600 minutes.' },
    { name: 'a wait of -1', change: { quotedWait: '-1' }, error: 'Type a wait of up to 600 minutes.' },
    { name: 'a wait of letters', change: { quotedWait: 'ab' }, error: 'Type a wait of up to 600 minutes.' },
  ])('$name: "$error"', ({ change, error }) => {
    expect(waitlistAddInput({ ...form, ...change })).toEqual({ error });
  });

  test.each([
    { quotedWait: '600', sent: 600 },
    { quotedWait: '0', sent: 0 },
    { quotedWait: '', sent: null },
    { quotedWait: '  ', sent: null },
  ])('a quoted wait of "$quotedWait" sends $sent', ({ quotedWait, sent }) => {
    expect(waitlistAddInput({ ...form, quotedWait }).input?.quoted_wait_minutes).toBe(sent);
  });

  test('texts trimmed, empty ones sent as null', () => {
    expect(waitlistAddInput({ ...form, guests: '3x', phone: ' 0712 ', notes: 'Pram ' }).input).toEqual({
      party_size: 3,
      name: 'Baraka',
      phone: '0712',
      quoted_wait_minutes: null,
      area_preference: null,
      notes: 'Pram',
    });
  });
});

describe('the walk-in', () => {
  const form = { guests: '2', name: '', phone: '', allergies: ' nuts ', tableUuid: null };

  test.each([
    { name: 'no guests', change: { guests: 'a1' }, openBill: false, error: 'Type how many guests came.' },
    { name: 'a bill without a table', change: {}, openBill: true, error: 'Choose a table.' },
  ])('$name: "$error"', ({ change, openBill, error }) => {
    expect(walkInInput({ ...form, ...change }, openBill)).toEqual({ error });
  });

  test.each([
    { name: 'the list, later', tableUuid: null, openBill: false },
    { name: 'the list with a table', tableUuid: 't1', openBill: false },
    { name: 'a bill at a table', tableUuid: 't1', openBill: true },
  ])('$name', ({ tableUuid, openBill }) => {
    expect(walkInInput({ ...form, tableUuid }, openBill).input).toEqual({
      party_size: 2,
      name: null,
      phone: null,
      dining_table_uuid: tableUuid,
      allergies: 'nuts',
      open_bill: openBill,
    });
  });

  test('the free tables, in floor-plan order', () => {
    const view = restaurantView({
      floor_plans: [
        floorPlan({ tables: [tableView({ uuid: 'a', name: 'T9', seats: 8 }), tableView({ uuid: 'b', name: 'T1', tab: tabSummary() })] }),
        floorPlan({ uuid: 'p2', tables: [tableView({ uuid: 'c', name: 'P1', seats: 2 })] }),
      ],
    });
    expect(freeTablesInOrder(view).map((table) => table.name)).toEqual(['T9', 'P1']);
    expect(freeTablesInOrder(null)).toEqual([]);
  });
});
