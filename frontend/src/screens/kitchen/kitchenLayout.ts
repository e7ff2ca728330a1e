// The kitchen screen's rules as plain functions: the texts of a ticket card and of the recall list, the late
// mark, the board's columns and pages, and which cards are scrolled out of view. Times are hub time (ms).
import { formatCount, formatTime } from '../../lib/format';
import { iconPathsFor } from '../../lib/icons';
import type { HubTicket, HubTicketLine } from '../../lib/kitchenScreenStore.svelte';

/** A ticket unready this many minutes after it came in is late. */
export const LATE_MINUTES = 15;
/** The edge column beside the rail, and the gap between columns, cards and the edge. */
export const EDGE_WIDTH = 76;
export const GAP = 12;
const WIDE_BOARD = 1500;
const WIDE_COLUMN = 340;
const COLUMN = 290;
const LONG_TITLE = 9;

export interface Place {
  kind: string | null;
  name: string;
}

/** "Table 4" is table 4; "Takeaway: Order 7" is of the kind "Takeaway"; anything else is its own name. */
export function parsePlace(place: string): Place {
  const table = /^Table\s+(.+)$/su.exec(place);
  if (table) return { kind: null, name: table[1] };
  const kinded = /^([^:]+):\s*(.+)$/su.exec(place);
  if (kinded) {
    const kind = kinded[1].trim();
    return { kind: kind === '' ? null : kind, name: kinded[2].trim() };
  }
  return { kind: null, name: place };
}

export function placeLabel(place: string): string {
  const { kind, name } = parsePlace(place);
  return kind === null ? name : `${kind} · ${name}`;
}

export function kindLabel(ticket: HubTicket): string {
  switch (ticket.kind) {
    case 'void':
      return 'VOID';
    case 'reprint':
      return 'Sent again';
    case 'course':
      return ticket.course != null ? `Course ${ticket.course}` : 'Order';
    default:
      return 'Order';
  }
}

export function minutesSince(time: number, now: number): number {
  return Math.max(0, Math.floor((now - time) / 60_000));
}

export function ageText(ticket: HubTicket, now: number): string {
  const minutes = minutesSince(ticket.received_at, now);
  return minutes < 1 ? 'Just now' : `${minutes} min`;
}

export function isLate(ticket: HubTicket, now: number): boolean {
  return ticket.kind !== 'void' && ticket.ready_at == null && minutesSince(ticket.received_at, now) >= LATE_MINUTES;
}

/** The age beside the card's title. */
export function ageLabel(ticket: HubTicket, now: number): string {
  return isLate(ticket, now) ? `Late ${ageText(ticket, now)}` : ageText(ticket, now);
}

export function optionsOf(line: HubTicketLine): string[] {
  if (!line.modifiers_text) return [];
  return line.modifiers_text
    .split(/\r?\n|\r/)
    .map((option) => option.trim())
    .filter((option) => option !== '');
}

export function guestsText(covers: number | null | undefined): string | null {
  if (!covers) return null;
  return `${covers} ${covers === 1 ? 'guest' : 'guests'}`;
}

export function courseText(course: number | null | undefined): string | null {
  return course != null && course > 1 ? `Course ${course}` : null;
}

function joined(parts: readonly (string | null | undefined)[], separator: string): string {
  return parts.filter((part): part is string => typeof part === 'string' && part !== '').join(separator);
}

export function cardTitle(ticket: HubTicket): string {
  const name = parsePlace(ticket.place).name;
  return ticket.kind === 'void' ? `VOID · ${name}` : name;
}

/** Whether a title takes the smaller title size. */
export function isLongTitle(title: string): boolean {
  return [...title].length > LONG_TITLE;
}

export function metaLine(ticket: HubTicket, showStation: boolean): string {
  return joined(
    [
      showStation ? ticket.station_name : null,
      parsePlace(ticket.place).kind,
      courseText(ticket.course),
      ticket.kind === 'reprint' ? 'Sent again' : null,
      ticket.waiter_name,
      guestsText(ticket.covers),
    ],
    ' · ',
  );
}

export function cardLabel(ticket: HubTicket, now: number): string {
  return joined(
    [
      ticket.place,
      ticket.ticket_number != null ? `ticket ${ticket.ticket_number}` : null,
      kindLabel(ticket),
      ...ticket.alerts,
      isLate(ticket, now) ? `late, ${ageText(ticket, now)}` : ageText(ticket, now),
    ],
    ', ',
  );
}

export function isTakenOff(line: HubTicketLine): boolean {
  return line.voided_at != null;
}

export function isReady(line: HubTicketLine): boolean {
  return line.ready_at != null && !isTakenOff(line);
}

/** Struck through and muted: ready, taken off, or on a VOID ticket. */
export function isStruck(ticket: HubTicket, line: HubTicketLine): boolean {
  return ticket.kind === 'void' || isReady(line) || isTakenOff(line);
}

/** Dishes that cannot be tapped. */
export function isDishLocked(ticket: HubTicket, line: HubTicketLine): boolean {
  return ticket.kind === 'void' || isTakenOff(line) || line.line_uuid == null;
}

export function seatText(seat: number | null | undefined): string | null {
  return seat ? `Seat ${seat}` : null;
}

/** The lines under a dish's name, in order: its options, the seat, the note and "Taken off". */
export function dishExtras(line: HubTicketLine): { text: string; note: boolean }[] {
  const extras = optionsOf(line).map((text) => ({ text, note: false }));
  const seat = seatText(line.seat);
  if (seat) extras.push({ text: seat, note: false });
  if (line.note) extras.push({ text: line.note, note: true });
  if (isTakenOff(line)) extras.push({ text: 'Taken off', note: false });
  return extras;
}

export function dishLabel(line: HubTicketLine): string {
  return joined(
    [
      `${line.quantity} ${line.name}`,
      ...optionsOf(line),
      seatText(line.seat),
      line.note ? `Note: ${line.note}` : null,
      isTakenOff(line) ? 'taken off' : null,
    ],
    ', ',
  );
}

/** aria-pressed of a dish button: none on VOID tickets and taken-off dishes. */
export function dishPressed(ticket: HubTicket, line: HubTicketLine): boolean | undefined {
  if (ticket.kind === 'void' || isTakenOff(line)) return undefined;
  return isReady(line);
}

export function lineKey(ticket: HubTicket, line: HubTicketLine, index: number): string {
  return line.line_uuid ?? `${ticket.uuid}-${index}`;
}

/** What a card draws of one dish, worked out once per ticket rather than by each part of the dish's markup. */
export interface DishView {
  key: string;
  line: HubTicketLine;
  struck: boolean;
  locked: boolean;
  pressed: boolean | undefined;
  label: string;
  /** The markup inside the dish's button; the same string while nothing it shows changes. */
  body: string;
}

const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// The check icon as lib/Icon.svelte draws it at 30 px, without a label.
const CHECK_ICON =
  '<span class="check"><svg viewBox="0 0 24 24" width="30" height="30" fill="none" stroke="currentColor"' +
  ' stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" focusable="false" aria-hidden="true">' +
  iconPathsFor('check').map((d) => `<path d="${d}"></path>`).join('') +
  '</svg></span>';

/**
 * The quantity (or the check once ready), then the name and the lines under it, as markup with every text
 * escaped: a dish is one piece of markup rather than a dozen reactive parts, the most a board builds of.
 */
export function dishBody(line: HubTicketLine): string {
  const qty = isReady(line) ? CHECK_ICON : escapeHtml(line.quantity);
  const extras = dishExtras(line)
    .map((extra) => `<span class="${extra.note ? 'note' : 'option'}">${escapeHtml(extra.text)}</span>`)
    .join('');
  return `<span class="qty num">${qty}</span> <span class="what"><span class="name">${escapeHtml(line.name)}</span> ${extras}</span>`;
}

export function dishViews(ticket: HubTicket): DishView[] {
  return ticket.lines.map((line, index) => ({
    key: lineKey(ticket, line, index),
    line,
    struck: isStruck(ticket, line),
    locked: isDishLocked(ticket, line),
    pressed: dishPressed(ticket, line),
    label: dishLabel(line),
    body: dishBody(line),
  }));
}

/** The lines of a card under its title, in order: the VOID's reason, the alerts and the meta line. */
export function cardLines(ticket: HubTicket, showStation: boolean): { kind: 'reason' | 'alert' | 'meta'; text: string }[] {
  const lines: { kind: 'reason' | 'alert' | 'meta'; text: string }[] = [];
  if (ticket.kind === 'void' && ticket.void_reason) lines.push({ kind: 'reason', text: ticket.void_reason });
  for (const alert of ticket.alerts) lines.push({ kind: 'alert', text: alert });
  const meta = metaLine(ticket, showStation);
  if (meta) lines.push({ kind: 'meta', text: meta });
  return lines;
}

export function summaryText(active: number, late: number): string {
  const count = formatCount(active, 'ticket');
  return late > 0 ? `${count} · ${late} late` : count;
}

export function recallButtonText(listed: number): string {
  return listed > 0 ? `Recall (${listed})` : 'Recall';
}

/**
 * A card's height before it is first drawn, as a CSS length in the screen's own sizes: what a card off screen
 * holds in its column until it comes near the view. It counts the lines the card draws, not text that wraps.
 * A dish row is at least 64 px tall, which only a dish without options, seat, note or "Taken off" can fall short
 * of; the dishes are counted by kind so that the length stays short however many there are.
 */
export function cardHeightEstimate(ticket: HubTicket, showStation: boolean): string {
  const isVoid = ticket.kind === 'void';
  // Padding, border, the Done button and the gaps around the dishes, the gaps between lines and the hairlines.
  let px = 2 * 16 + (isVoid ? 6 : 2) + 56 + 2 * 8;
  let options = isVoid && ticket.void_reason ? 1 : 0;
  const metas = ticket.alerts.length + (metaLine(ticket, showStation) !== '' ? 1 : 0);
  px += 8 * (options + metas) + Math.max(0, ticket.lines.length - 1);
  let plain = 0;
  for (const dish of ticket.lines) {
    const extras = dishExtras(dish).length;
    if (extras === 0) plain++;
    options += extras;
  }
  const title = !isVoid ? 'time' : isLongTitle(cardTitle(ticket)) ? 'place-long' : 'place';
  const dishRow = '(24px + 1.2 * var(--kitchen-dish))';
  return (
    `calc(${px}px + 1.1 * var(--kitchen-${title})` +
    ` + 1.43 * (${options} * var(--kitchen-option) + ${metas} * var(--kitchen-meta))` +
    ` + ${plain} * max(64px, ${dishRow}) + ${ticket.lines.length - plain} * ${dishRow})`
  );
}

export interface BoardColumns {
  /** Width left for the rail of cards. */
  usable: number;
  columns: number;
  width: number;
}

export function boardColumns(boardWidth: number): BoardColumns {
  const usable = Math.max(0, boardWidth - EDGE_WIDTH - GAP);
  const minimum = usable >= WIDE_BOARD ? WIDE_COLUMN : COLUMN;
  const columns = Math.max(1, Math.floor((usable + GAP) / (minimum + GAP)));
  const width = usable > 0 ? Math.floor((usable - (columns - 1) * GAP) / columns) : minimum;
  return { usable, columns, width };
}

/** How far one press of an edge button scrolls: the whole columns that fit the rail, at least one. */
export function pageWidth(railWidth: number, columnWidth: number): number {
  const columns = Math.max(1, Math.floor((railWidth + GAP) / (columnWidth + GAP)));
  return columns * (columnWidth + GAP);
}

export function pageScrollTarget(scrollLeft: number, page: number, direction: 'back' | 'forward'): number {
  return direction === 'back' ? Math.max(0, scrollLeft - page) : scrollLeft + page;
}

export interface SlotBox {
  left: number;
  width: number;
  late: boolean;
  leaving: boolean;
}

export interface OutOfView {
  earlier: number;
  earlierLate: number;
  later: number;
}

/** Cards count as in view when at least half of each shows on the rail; the others lie earlier or later. */
export function outOfView(rail: { left: number; width: number } | null, slots: readonly SlotBox[]): OutOfView {
  const counted: OutOfView = { earlier: 0, earlierLate: 0, later: 0 };
  if (rail === null || rail.width <= 0) return counted;
  const railRight = rail.left + rail.width;
  for (const slot of slots) {
    if (slot.leaving) continue;
    const overlap = Math.min(slot.left + slot.width, railRight) - Math.max(slot.left, rail.left);
    if (overlap >= slot.width / 2) continue;
    if (slot.left < rail.left) {
      counted.earlier++;
      if (slot.late) counted.earlierLate++;
    } else {
      counted.later++;
    }
  }
  return counted;
}

export function earlierLabel(earlier: number, late: number): string {
  return late > 0 ? `${earlier} earlier, ${late} late` : `${earlier} earlier`;
}

export function recallTitle(ticket: HubTicket): string {
  const label = placeLabel(ticket.place);
  return ticket.kind === 'void' ? `VOID · ${label}` : label;
}

export function recallMeta(ticket: HubTicket): string {
  return joined(
    [
      ticket.bumped_at != null ? `Done ${formatTime(ticket.bumped_at)}` : null,
      ticket.updated_by_staff_name,
      courseText(ticket.course),
      ticket.kind === 'reprint' ? 'Sent again' : null,
    ],
    ' · ',
  );
}

export function recallDishes(ticket: HubTicket): string {
  return ticket.lines.map((line) => `${line.quantity} ${line.name}`).join(', ');
}

export function recallRowLabel(ticket: HubTicket): string {
  return ticket.ticket_number != null ? `${ticket.place}, ticket ${ticket.ticket_number}` : ticket.place;
}
