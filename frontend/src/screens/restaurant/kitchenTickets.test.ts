import { describe, expect, test } from 'vitest';
import { NOON, tabTicket } from '../../lib/restaurant.fixture';
import type { TabTicket } from '../../lib/restaurantRecords';
import {
  attentionLines,
  billTicketLines,
  canReprint,
  chosenTicket,
  ticketKindLabel,
  ticketStateText,
} from './kitchenTickets';

// 14:05 in Nairobi.
const AT = NOON + (2 * 60 + 5) * 60_000;

const onScreen = (state: string, error: string | null = null, output = 'screen') => ({ output, state, error });
const unprinted = { printed_at: null, print_error: null, printing: false, prints_elsewhere: false };

describe('ticketKindLabel', () => {
  test.each([
    ['void', null, 'VOID'],
    ['reprint', null, 'Reprint'],
    ['course', 2, 'Course 2'],
    ['order', null, 'Order'],
    ['something new', null, 'Order'],
  ])('%s', (kind, course, label) => {
    expect(ticketKindLabel({ kind, course })).toBe(label);
  });
});

describe('ticketStateText for the Grill at 14:05', () => {
  const cases: [string, Partial<TabTicket>, string][] = [
    ['bumped on the screen', { screen: onScreen('shown'), ready_at: AT, bumped_at: AT }, 'Done on the Grill screen 14:05'],
    ['ready on the screen', { screen: onScreen('shown'), ready_at: AT }, 'Ready 14:05'],
    ['shown', { screen: onScreen('shown'), ...unprinted }, 'On the Grill screen'],
    ['waiting without error', { screen: onScreen('waiting'), ...unprinted }, 'Sending to the Grill screen'],
    ['waiting with an error', { screen: onScreen('waiting', 'refused'), ...unprinted }, 'Not on the Grill screen'],
    ['not shown', { screen: onScreen('not_shown'), ...unprinted }, 'Not on the Grill screen'],
    ['printed instead', { screen: onScreen('printed_instead'), printed_at: AT }, 'Screen not reachable, printed 14:05'],
    ['a station that also prints', { screen: onScreen('waiting', null, 'both'), printed_at: AT }, 'Printed 14:05'],
    ['printed', { printed_at: AT }, 'Printed 14:05'],
    ['printed by another till', { ...unprinted, prints_elsewhere: true }, 'Prints on another till'],
    ['printing', { ...unprinted, printing: true }, 'Printing'],
    ['a print error', { ...unprinted, print_error: 'paper out' }, 'Not printed: paper out'],
    ['no answer', unprinted, 'Not printed: no answer'],
  ];
  test.each(cases)('%s', (_, fields, text) => {
    expect(ticketStateText(tabTicket(fields))).toBe(text);
  });

  test('a ticket without a station names the kitchen', () => {
    expect(ticketStateText(tabTicket({ station_name: null, screen: onScreen('shown') }))).toBe('On the kitchen screen');
  });
});

describe('entry lines', () => {
  test('the attention lists name station and place, and a ticket without a number by a dash', () => {
    expect(attentionLines(tabTicket({ ticket_number: null, place: 'T4', printed_at: AT }))).toEqual([
      'Grill · T4',
      'Order · ticket – · Printed 14:05',
    ]);
  });

  test('the bill\'s list names the kind and number, sent time and state', () => {
    expect(billTicketLines(tabTicket({ kind: 'course', course: 2, ticket_number: 7, sent_at: AT, printed_at: AT }))).toEqual([
      'Grill · Course 2 7',
      '14:05 · Printed 14:05',
    ]);
    expect(billTicketLines(tabTicket({ station_name: null, ticket_number: null }))[0]).toBe('No station · Order');
  });

  test('only a ticket with a station that is not a VOID can be reprinted', () => {
    expect(canReprint(tabTicket())).toBe(true);
    expect(canReprint(tabTicket({ kind: 'void' }))).toBe(false);
    expect(canReprint(tabTicket({ station_name: null }))).toBe(false);
  });
});

describe('chosenTicket', () => {
  const a = tabTicket({ uuid: 'a' });
  const b = tabTicket({ uuid: 'b' });
  const c = tabTicket({ uuid: 'c' });

  test('falls back to the first not on a screen, then not printed, then the bill\'s', () => {
    expect(chosenTicket(null, [a], [b], [c])).toBe(a);
    expect(chosenTicket(null, [], [b], [c])).toBe(b);
    expect(chosenTicket(null, [], [], [c])).toBe(c);
    expect(chosenTicket(null, [], [], [])).toBeNull();
  });

  test('a chosen ticket shows its latest listed copy, or itself when no list has it', () => {
    const fresher = tabTicket({ uuid: 'c', preview: 'new' });
    expect(chosenTicket(c, [a], [b], [fresher])).toBe(fresher);
    const reprint = tabTicket({ uuid: 'r' });
    expect(chosenTicket(reprint, [a], [], [])).toBe(reprint);
  });
});
