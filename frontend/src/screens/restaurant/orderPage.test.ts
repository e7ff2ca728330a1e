import { describe, expect, test } from 'vitest';
import { sendResult, tabLine, tabTicket } from '../../lib/restaurant.fixture';
import type { TabTicket } from '../../lib/restaurantRecords';
import { billHeaderLine, courseGroups, lineLabel, lineStatusText, sendButtonText, sendSummaryText, sendTone } from './orderPage';

describe('the dishes of a bill', () => {
  test('run by course, and by seat within a course, none first, equal seats in bill order', () => {
    const lines = [
      tabLine({ uuid: 'a', course: 2 }),
      tabLine({ uuid: 'b', seat: 2 }),
      tabLine({ uuid: 'c' }),
      tabLine({ uuid: 'd', seat: 1, course: 1 }),
      tabLine({ uuid: 'e', seat: 2 }),
    ];
    expect(courseGroups(lines).map((g) => [g.course, g.lines.map((l) => l.uuid)])).toEqual([
      [1, ['c', 'd', 'b', 'e']],
      [2, ['a']],
    ]);
  });

  test.each([
    { name: 'not sent', line: {}, added: false, status: 'Not sent · Grill', label: '1 Burger, not sent' },
    { name: 'sent', line: { sent_at: 1 }, added: false, status: 'Sent · Grill', label: '1 Burger, sent' },
    { name: 'ready', line: { sent_at: 1, ready_at: 2 }, added: false, status: 'Ready · Grill', label: '1 Burger, ready' },
    {
      name: 'added on another device, for a seat, without a station, sold out',
      line: { seat: 3, station_name: null, sold_out: true, quantity: '1.5' },
      added: true,
      status: 'Added on another device · Not sent · Seat 3 · No kitchen station · Sold out',
      label: '1.5 Burger, added on another device, not sent',
    },
  ])('$name', ({ line, added, status, label }) => {
    expect(lineStatusText(tabLine(line), added)).toBe(status);
    expect(lineLabel(tabLine(line), added)).toBe(label);
  });

  test.each([
    { summary: { waiter_name: 'Wanjiru', covers: 4, receipt_number: 'T01-000007' }, line: 'Wanjiru · 4 guests · T01-000007' },
    { summary: { waiter_name: 'Wanjiru', covers: 0, receipt_number: 'T01-000007' }, line: 'Wanjiru · T01-000007' },
    { summary: { waiter_name: 'Staff', covers: null, receipt_number: 'T01-000007' }, line: 'Staff · T01-000007' },
  ])('header line $line', ({ summary, line }) => {
    expect(billHeaderLine(summary)).toBe(line);
  });

  test.each([
    { unsent: 3, text: 'Send to kitchen (3)' },
    { unsent: 0, text: 'Send to kitchen' },
  ])('$unsent dishes due now: "$text"', ({ unsent, text }) => {
    expect(sendButtonText(unsent)).toBe(text);
  });
});

const unprinted = { printed_at: null, print_attempts: 0 };

function ticket(station: string | null, fields: Partial<TabTicket> = {}): TabTicket {
  return tabTicket({ uuid: `t-${station}`, station_name: station, ...fields });
}

describe('the summary of a send', () => {
  test.each([
    {
      name: 'a screen, a printed ticket and a dish without a station',
      result: sendResult({
        tickets: [ticket('Grill', { ticket_number: 14 }), ticket('Bar', { ...unprinted, screen: { output: 'screen', state: 'waiting', error: null } })],
        no_station: ['Chips'],
      }),
      text: 'Sent: Bar screen, Grill ticket 14. No kitchen station for: Chips.',
      tone: 'info',
    },
    {
      name: 'a ticket neither printed, printed elsewhere nor sent to a screen',
      result: sendResult({ tickets: [ticket('Grill', unprinted)] }),
      text: 'Sent. Not printed yet at Grill.',
      tone: 'error',
    },
    {
      name: 'a ticket another till prints',
      result: sendResult({ tickets: [ticket('Grill', { ...unprinted, prints_elsewhere: true })] }),
      text: 'Sent.',
      tone: 'info',
    },
    {
      name: 'a screen that was not reachable, printed instead',
      result: sendResult({
        tickets: [ticket('Bar', { ticket_number: 3, screen: { output: 'screen', state: 'printed_instead', error: 'timeout' } })],
      }),
      text: 'Sent: Bar ticket 3. Bar screen not reachable, printed instead.',
      tone: 'info',
    },
    {
      name: 'screens that missed, one still trying after an error',
      result: sendResult({
        tickets: [
          ticket('Bar', { ...unprinted, screen: { output: 'screen', state: 'waiting', error: 'no answer' } }),
          ticket(null, { uuid: 't-k', ...unprinted, screen: { output: 'both', state: 'not_shown', error: null } }),
        ],
      }),
      text: 'Sent. Bar, Kitchen screen not reachable.',
      tone: 'info',
    },
    {
      name: 'a shown ticket of a station that also prints',
      result: sendResult({ tickets: [ticket('Grill', { ticket_number: 2, screen: { output: 'both', state: 'shown', error: null } })] }),
      text: 'Sent: Grill ticket 2.',
      tone: 'info',
    },
    {
      name: 'two unprinted tickets of one station and sold-out dishes',
      result: sendResult({
        tickets: [ticket('Grill', { uuid: 'a', ...unprinted }), ticket('Grill', { uuid: 'b', ...unprinted })],
        sold_out: ['Tilapia', 'Tilapia'],
      }),
      text: 'Sent. Not printed yet at Grill. Tilapia, Tilapia marked sold out.',
      tone: 'error',
    },
  ])('$name', ({ result, text, tone }) => {
    expect(sendSummaryText(result)).toBe(text);
    expect(sendTone(result)).toBe(tone);
  });
});
