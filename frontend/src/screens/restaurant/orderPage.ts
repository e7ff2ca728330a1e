// What the order page writes about a bill: its dishes by course and seat, each dish's status and spoken label,
// the header line, and the summary of a send to the kitchen.
import { formatQuantity, formatMoney } from '../../lib/format';
import type { TabLineView, TabSendResult, TabSummary, TabTicket } from '../../lib/restaurantRecords';
import { guestsText } from '../../lib/restaurantFormat';

export interface CourseGroup {
  course: number;
  lines: TabLineView[];
}

/** The bill's dishes by course (none counting as 1), each course's dishes by seat (none first). */
export function courseGroups(lines: readonly TabLineView[]): CourseGroup[] {
  const byCourse = new Map<number, TabLineView[]>();
  for (const line of lines) {
    const course = line.course ?? 1;
    byCourse.set(course, [...(byCourse.get(course) ?? []), line]);
  }
  return [...byCourse.entries()]
    .sort(([a], [b]) => a - b)
    .map(([course, group]) => ({ course, lines: group.sort((a, b) => (a.seat ?? 0) - (b.seat ?? 0)) }));
}

export function lineStatusText(line: TabLineView, addedElsewhere: boolean): string {
  const parts: string[] = [];
  if (addedElsewhere) parts.push('Added on another device');
  parts.push(line.ready_at !== null ? 'Ready' : line.sent_at !== null ? 'Sent' : 'Not sent');
  if (line.seat) parts.push(`Seat ${line.seat}`);
  parts.push(line.station_name ?? 'No kitchen station');
  if (line.sold_out) parts.push('Sold out');
  return parts.join(' · ');
}

export function lineLabel(line: TabLineView, addedElsewhere: boolean): string {
  const state = line.ready_at !== null ? ', ready' : line.sent_at !== null ? ', sent' : ', not sent';
  return `${line.quantity} ${line.name}${addedElsewhere ? ', added on another device' : ''}${state}`;
}

/** "2 × KES 500": how many at what price. */
export function lineQuantityText(line: Pick<TabLineView, 'quantity' | 'unit_price_cents'>): string {
  return `${formatQuantity(line.quantity)} × ${formatMoney(line.unit_price_cents)}`;
}

export function optionText(option: { name: string; charged_cents: number }): string {
  return option.charged_cents > 0 ? `${option.name} · ${formatMoney(option.charged_cents)}` : option.name;
}

export function billHeaderLine(summary: Pick<TabSummary, 'waiter_name' | 'covers' | 'receipt_number'>): string {
  const guests = summary.covers !== null && summary.covers > 0 ? ` · ${guestsText(summary.covers)}` : '';
  return `${summary.waiter_name}${guests} · ${summary.receipt_number}`;
}

export function sendButtonText(unsentNow: number): string {
  return unsentNow > 0 ? `Send to kitchen (${unsentNow})` : 'Send to kitchen';
}

function stationOf(ticket: TabTicket): string {
  return ticket.station_name ?? 'Kitchen';
}

function stationNames(tickets: readonly TabTicket[]): string {
  return [...new Set(tickets.map(stationOf))].join(', ');
}

function onScreen(ticket: TabTicket): boolean {
  const screen = ticket.screen;
  if (screen === null || screen.output !== 'screen') return false;
  return screen.state === 'shown' || (screen.state === 'waiting' && screen.error === null);
}

function screenMissed(ticket: TabTicket): boolean {
  return !onScreen(ticket) && (ticket.screen?.state === 'waiting' || ticket.screen?.state === 'not_shown');
}

function notPrinted(ticket: TabTicket): boolean {
  return ticket.printed_at === null && !ticket.prints_elsewhere && !onScreen(ticket) && !screenMissed(ticket);
}

export function sendSummaryText(result: TabSendResult): string {
  const shown = result.tickets.filter(onScreen);
  const printed = result.tickets.filter((ticket) => ticket.printed_at !== null && !onScreen(ticket));
  const printedInstead = result.tickets.filter((ticket) => ticket.screen?.state === 'printed_instead');
  const missed = result.tickets.filter(screenMissed);
  const waiting = result.tickets.filter(notPrinted);
  const parts = [
    ...shown.map((ticket) => `${stationOf(ticket)} screen`),
    ...printed.map((ticket) => `${stationOf(ticket)} ticket ${ticket.ticket_number ?? ''}`.trimEnd()),
  ];
  let text = parts.length > 0 ? `Sent: ${parts.join(', ')}.` : 'Sent.';
  if (printedInstead.length > 0) text += ` ${stationNames(printedInstead)} screen not reachable, printed instead.`;
  if (missed.length > 0) text += ` ${stationNames(missed)} screen not reachable.`;
  if (waiting.length > 0) text += ` Not printed yet at ${stationNames(waiting)}.`;
  if (result.no_station.length > 0) text += ` No kitchen station for: ${result.no_station.join(', ')}.`;
  if (result.sold_out.length > 0) text += ` ${result.sold_out.join(', ')} marked sold out.`;
  return text;
}

/** A ticket that reached neither a printer nor a screen makes the summary an error. */
export function sendTone(result: TabSendResult): 'info' | 'error' {
  const lost = result.tickets.some((t) => t.printed_at === null && !t.prints_elsewhere && t.screen === null);
  return lost ? 'error' : 'info';
}
