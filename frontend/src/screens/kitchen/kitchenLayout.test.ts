// The kitchen screen's layout rules as tables: places, kinds, ages and the late mark, guests and courses, the
// meta line, spoken labels, the board's columns and pages, cards out of view and the recall list's texts.
import { describe, expect, test } from 'vitest';
import { hubTicket, ticketLine } from '../../lib/kitchenTickets.fixture';
import {
  ageLabel,
  boardColumns,
  cardLabel,
  cardTitle,
  courseText,
  dishLabel,
  dishPressed,
  earlierLabel,
  guestsText,
  isDishLocked,
  isLate,
  isLongTitle,
  isStruck,
  kindLabel,
  metaLine,
  optionsOf,
  outOfView,
  pageScrollTarget,
  pageWidth,
  parsePlace,
  placeLabel,
  recallButtonText,
  recallDishes,
  recallMeta,
  recallRowLabel,
  recallTitle,
  summaryText,
} from './kitchenLayout';

// 2026-12-18 11:00 in Nairobi.
const NOW = Date.UTC(2026, 11, 18, 8, 0, 0);
const MIN = 60_000;

describe('places', () => {
  test.each([
    { place: 'Table 4', kind: null, name: '4', label: '4' },
    { place: 'Table   12A', kind: null, name: '12A', label: '12A' },
    { place: 'Takeaway: Order 7', kind: 'Takeaway', name: 'Order 7', label: 'Takeaway · Order 7' },
    { place: ' Delivery :Glovo 31 ', kind: 'Delivery', name: 'Glovo 31', label: 'Delivery · Glovo 31' },
    { place: 'Bar counter', kind: null, name: 'Bar counter', label: 'Bar counter' },
    { place: 'Table', kind: null, name: 'Table', label: 'Table' },
    { place: 'Table4', kind: null, name: 'Table4', label: 'Table4' },
    { place: 'Terrace:', kind: null, name: 'Terrace:', label: 'Terrace:' },
  ])('"$place" is named "$name", of kind $kind', ({ place, kind, name, label }) => {
    expect(parsePlace(place)).toEqual({ kind, name });
    expect(placeLabel(place)).toBe(label);
  });

  test.each([
    { title: '4', long: false },
    { title: 'Order 7', long: false },
    { title: 'VOID · 4', long: false },
    { title: 'Garden 12', long: false },
    { title: 'Bar counter', long: true },
  ])('"$title" takes the smaller title size: $long', ({ title, long }) => {
    expect(isLongTitle(title)).toBe(long);
  });

  test('a VOID ticket\'s title and recall title carry "VOID · "', () => {
    const ticket = hubTicket({ kind: 'void', place: 'Takeaway: Order 7' });
    expect(cardTitle(ticket)).toBe('VOID · Order 7');
    expect(recallTitle(ticket)).toBe('VOID · Takeaway · Order 7');
  });
});

describe('kinds, guests and courses', () => {
  test.each([
    { kind: 'void', course: 2, label: 'VOID' },
    { kind: 'reprint', course: null, label: 'Sent again' },
    { kind: 'course', course: 2, label: 'Course 2' },
    { kind: 'course', course: null, label: 'Order' },
    { kind: 'order', course: 3, label: 'Order' },
  ] as const)('a $kind ticket of course $course is "$label"', ({ kind, course, label }) => {
    expect(kindLabel(hubTicket({ kind, course }))).toBe(label);
  });

  test.each([
    { covers: 1, text: '1 guest' },
    { covers: 4, text: '4 guests' },
    { covers: 0, text: null },
    { covers: null, text: null },
  ])('$covers covers give $text', ({ covers, text }) => {
    expect(guestsText(covers)).toBe(text);
  });

  test.each([
    { course: 1, text: null },
    { course: 2, text: 'Course 2' },
    { course: null, text: null },
  ])('course $course gives $text', ({ course, text }) => {
    expect(courseText(course)).toBe(text);
  });
});

describe('age and the late mark', () => {
  test.each([
    { name: '30 s ago', ago: 30_000, age: 'Just now', late: false },
    { name: 'ahead of now', ago: -5 * MIN, age: 'Just now', late: false },
    { name: '1 min ago', ago: MIN, age: '1 min', late: false },
    { name: '14 min 59 s ago', ago: 15 * MIN - 1000, age: '14 min', late: false },
    { name: '15 min ago', ago: 15 * MIN, age: 'Late 15 min', late: true },
    { name: '15 min ago, ready', ago: 15 * MIN, ready_at: NOW, age: '15 min', late: false },
    { name: '40 min ago, a VOID', ago: 40 * MIN, kind: 'void' as const, age: '40 min', late: false },
  ])('a ticket received $name reads "$age"', ({ ago, ready_at = null, kind = 'order' as const, age, late }) => {
    const ticket = hubTicket({ received_at: NOW - ago, ready_at, kind });
    expect(ageLabel(ticket, NOW)).toBe(age);
    expect(isLate(ticket, NOW)).toBe(late);
  });

  test.each([
    { active: 1, late: 0, text: '1 ticket' },
    { active: 3, late: 1, text: '3 tickets · 1 late' },
    { active: 1200, late: 0, text: '1,200 tickets' },
  ])('$active active with $late late read "$text"', ({ active, late, text }) => {
    expect(summaryText(active, late)).toBe(text);
  });
});

describe('the card\'s lines', () => {
  test.each([
    {
      name: 'two stations show the station',
      ticket: hubTicket({ station_name: 'Bar', waiter_name: 'Akinyi' }),
      showStation: true,
      meta: 'Bar · Akinyi',
    },
    { name: 'one station does not', ticket: hubTicket({ waiter_name: 'Akinyi' }), showStation: false, meta: 'Akinyi' },
    {
      name: 'a takeaway of course 2 sent again for 4 guests',
      ticket: hubTicket({ place: 'Takeaway: Order 7', course: 2, kind: 'reprint', covers: 4, waiter_name: 'Akinyi' }),
      showStation: false,
      meta: 'Takeaway · Course 2 · Sent again · Akinyi · 4 guests',
    },
    { name: 'no parts', ticket: hubTicket({ waiter_name: '', covers: 0, course: 1 }), showStation: false, meta: '' },
  ])('meta line: $name', ({ ticket, showStation, meta }) => {
    expect(metaLine(ticket, showStation)).toBe(meta);
  });

  test.each([
    { text: null, options: [] },
    { text: 'No onions\n  Extra cheese \n\nWell done\r\nSpicy', options: ['No onions', 'Extra cheese', 'Well done', 'Spicy'] },
  ])('options of $text', ({ text, options }) => {
    expect(optionsOf(ticketLine({ modifiers_text: text }))).toEqual(options);
  });

  const order = hubTicket();
  const voided = hubTicket({ kind: 'void' });
  test.each([
    { name: 'a dish to make', ticket: order, line: ticketLine(), struck: false, locked: false, pressed: false },
    { name: 'a ready dish', ticket: order, line: ticketLine({ ready_at: NOW }), struck: true, locked: false, pressed: true },
    { name: 'a dish taken off', ticket: order, line: ticketLine({ voided_at: NOW, ready_at: NOW }), struck: true, locked: true, pressed: undefined },
    { name: 'a dish without a line uuid', ticket: order, line: ticketLine({ line_uuid: null }), struck: false, locked: true, pressed: false },
    { name: 'a dish of a VOID', ticket: voided, line: ticketLine(), struck: true, locked: true, pressed: undefined },
  ])('$name', ({ ticket, line, struck, locked, pressed }) => {
    expect(isStruck(ticket, line)).toBe(struck);
    expect(isDishLocked(ticket, line)).toBe(locked);
    expect(dishPressed(ticket, line)).toBe(pressed);
  });
});

describe('spoken labels', () => {
  test.each([
    {
      name: 'a numbered order with an alert',
      ticket: hubTicket({ place: 'Table 4', ticket_number: 12, alerts: ['Allergy: nuts'], received_at: NOW - 3 * MIN }),
      label: 'Table 4, ticket 12, Order, Allergy: nuts, 3 min',
    },
    {
      name: 'a late course without a number',
      ticket: hubTicket({ kind: 'course', course: 2, ticket_number: null, received_at: NOW - 20 * MIN }),
      label: 'Table 4, Course 2, late, 20 min',
    },
    {
      name: 'a takeaway just in',
      ticket: hubTicket({ place: 'Takeaway: Order 7', ticket_number: 3, received_at: NOW }),
      label: 'Takeaway: Order 7, ticket 3, Order, Just now',
    },
  ])('card: $name', ({ ticket, label }) => {
    expect(cardLabel(ticket, NOW)).toBe(label);
  });

  test.each([
    { line: ticketLine({ quantity: '2', name: 'Burger' }), label: '2 Burger' },
    {
      line: ticketLine({ quantity: '1', name: 'Steak', modifiers_text: 'Medium\nNo salt', seat: 3, note: 'Birthday' }),
      label: '1 Steak, Medium, No salt, Seat 3, Note: Birthday',
    },
    { line: ticketLine({ quantity: '1', name: 'Chips', seat: 0, voided_at: NOW }), label: '1 Chips, taken off' },
  ])('dish: $label', ({ line, label }) => {
    expect(dishLabel(line)).toBe(label);
  });

  test.each([
    { earlier: 5, late: 2, label: '5 earlier, 2 late' },
    { earlier: 1, late: 0, label: '1 earlier' },
  ])('earlier button: $label', ({ earlier, late, label }) => {
    expect(earlierLabel(earlier, late)).toBe(label);
  });
});

describe('the board', () => {
  test.each([
    { board: 1000, usable: 912, columns: 3, width: 296 },
    { board: 1700, usable: 1612, columns: 4, width: 394 },
    { board: 1587, usable: 1499, columns: 5, width: 290 },
    { board: 1588, usable: 1500, columns: 4, width: 366 },
    { board: 300, usable: 212, columns: 1, width: 212 },
    { board: 88, usable: 0, columns: 1, width: 290 },
    { board: 40, usable: 0, columns: 1, width: 290 },
  ])('a board $board px wide gives $columns columns of $width px', ({ board, usable, columns, width }) => {
    expect(boardColumns(board)).toEqual({ usable, columns, width });
  });

  test.each([
    { rail: 912, column: 296, page: 924 },
    { rail: 212, column: 212, page: 224 },
    { rail: 100, column: 290, page: 302 },
  ])('a rail of $rail px with columns of $column px pages by $page px', ({ rail, column, page }) => {
    expect(pageWidth(rail, column)).toBe(page);
  });

  test.each([
    { from: 1000, direction: 'back' as const, to: 76 },
    { from: 500, direction: 'back' as const, to: 0 },
    { from: 500, direction: 'forward' as const, to: 1424 },
  ])('a page $direction from $from scrolls to $to', ({ from, direction, to }) => {
    expect(pageScrollTarget(from, 924, direction)).toBe(to);
  });

  const rail = { left: 100, width: 600 };
  const slot = (left: number, fields: { late?: boolean; leaving?: boolean } = {}) => ({
    left,
    width: 200,
    late: fields.late ?? false,
    leaving: fields.leaving ?? false,
  });
  test.each([
    { name: 'no rail', rail: null, slots: [slot(-500)], counted: { earlier: 0, earlierLate: 0, later: 0 } },
    { name: 'a rail 0 wide', rail: { left: 100, width: 0 }, slots: [slot(-500)], counted: { earlier: 0, earlierLate: 0, later: 0 } },
    {
      name: 'half showing is in view, less is out',
      rail,
      slots: [slot(0), slot(-1), slot(600), slot(601)],
      counted: { earlier: 1, earlierLate: 0, later: 1 },
    },
    {
      name: 'five out to the left, two of them late, one out to the right',
      rail,
      slots: [
        slot(-1100, { late: true }),
        slot(-900),
        slot(-700, { late: true }),
        slot(-500),
        slot(-300),
        slot(150),
        slot(800),
      ],
      counted: { earlier: 5, earlierLate: 2, later: 1 },
    },
    { name: 'leaving slots do not count', rail, slots: [slot(-500, { leaving: true })], counted: { earlier: 0, earlierLate: 0, later: 0 } },
  ])('out of view: $name', ({ rail, slots, counted }) => {
    expect(outOfView(rail, slots)).toEqual(counted);
  });

  test.each([
    { listed: 0, text: 'Recall' },
    { listed: 3, text: 'Recall (3)' },
  ])('the recall button with $listed tickets reads "$text"', ({ listed, text }) => {
    expect(recallButtonText(listed)).toBe(text);
  });
});

describe('the recall list', () => {
  test.each([
    {
      name: 'a takeaway bumped by Wanjiru',
      ticket: hubTicket({ place: 'Takeaway: Order 7', bumped_at: NOW, updated_by_staff_name: 'Wanjiru' }),
      title: 'Takeaway · Order 7',
      meta: 'Done 11:00 · Wanjiru',
      spoken: 'Takeaway: Order 7, ticket 12',
    },
    {
      name: 'a course 2 sent again, no staff name, no number',
      ticket: hubTicket({ kind: 'reprint', course: 2, ticket_number: null, bumped_at: NOW + 5 * MIN }),
      title: '4',
      meta: 'Done 11:05 · Course 2 · Sent again',
      spoken: 'Table 4',
    },
  ])('$name', ({ ticket, title, meta, spoken }) => {
    expect(recallTitle(ticket)).toBe(title);
    expect(recallMeta(ticket)).toBe(meta);
    expect(recallRowLabel(ticket)).toBe(spoken);
  });

  test('dishes are their quantities and names', () => {
    const ticket = hubTicket({
      lines: [ticketLine({ quantity: '2', name: 'Burger' }), ticketLine({ quantity: '1', name: 'Chips', modifiers_text: 'Salted' })],
    });
    expect(recallDishes(ticket)).toBe('2 Burger, 1 Chips');
  });
});
