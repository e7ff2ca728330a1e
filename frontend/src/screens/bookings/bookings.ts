// The bookings screen's rules: reading what the host types, the day's counts, the lines of a reservation and
// of a waiting party, when "Table ready" is held back, and the records the host's forms send.
import {
  finalNumbersText,
  formatRoundedMoney,
  guestsText,
  packagePriceText,
  packageTitle,
} from '../../lib/restaurantFormat';
import type {
  ReservationView,
  ReservationsView,
  RestaurantView,
  TableView,
  WaitlistEntryView,
  WaitlistView,
} from '../../lib/restaurantRecords';
import { occasionText } from '../restaurant/openBill';

/** The fields of a reservation the bookings screen reads besides those the restaurant screens share. */
export interface BookedReservation extends ReservationView {
  status: string;
  table_names: string[];
  area_preference: string | null;
  waiting_to_send: boolean;
  deposit_due_cents: number;
  birthday_treat: string | null;
  can_no_show: boolean;
}

/** The fields of a waiting party the bookings screen reads besides those the restaurant screens share. */
export interface WaitingParty extends WaitlistEntryView {
  status: string;
  added_at: number;
  quoted_wait_minutes: number | null;
  waiting_to_send: boolean;
  notice_waiting_to_send: boolean;
  next_notice_at: number | null;
  phone: string | null;
  can_notify: boolean;
  can_seat: boolean;
  can_remove: boolean;
}

export interface WaitingList extends WaitlistView {
  entries: WaitingParty[];
  waiting: number;
  waiting_covers: number;
  seated: number;
}

export type BookingDay = 'today' | 'tomorrow';

export interface TileLine {
  text: string;
  weight?: 'bold' | 'semibold';
}

/** The gap after the earliest notice time before the notice timer fires. */
export const NOTICE_TIMER_SLACK_MS = 20;
export const LONGEST_QUOTED_WAIT = 600;

const NOT_COMING = new Set(['cancelled', 'declined', 'no_show', 'expired']);
const ACTIVE = new Set(['waiting', 'notified']);

/**
 * A typed number read leniently: leading white space and one sign, then the digits up to the first other
 * character; null when there is no digit there ("12a" 12, "-5" -5, "a1" none).
 */
export function typedNumber(text: string): number | null {
  const found = /^\s*([+-]?\d+)/.exec(text);
  return found ? Number.parseInt(found[1], 10) : null;
}

/** A text as sent: trimmed, and null when nothing is left. */
export function sentText(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

export function reservationsOf(view: ReservationsView | null, day: BookingDay): BookedReservation[] {
  return ((view?.reservations ?? []) as BookedReservation[]).filter((reservation) => reservation.day === day);
}

/** "12 guests booked" over today's reservations that still count, or "No guests booked". */
export function bookedText(view: ReservationsView | null): string {
  const guests = reservationsOf(view, 'today')
    .filter((reservation) => !NOT_COMING.has(reservation.status))
    .reduce((sum, reservation) => sum + reservation.party_size, 0);
  return `${guestsText(guests) || 'No guests'} booked`;
}

/** "2 waiting · 5 guests · 1 seated"; null before the waitlist is loaded. */
export function waitlistCountText(list: WaitlistView | null): string | null {
  if (list === null) return null;
  const { waiting, waiting_covers: covers, seated } = list as WaitingList;
  return `${waiting} waiting · ${guestsText(covers) || 'No guests'} · ${seated} seated`;
}

export function reservationLines(reservation: BookedReservation): TileLine[] {
  const r = reservation;
  const lines: TileLine[] = [{ text: `${r.local_time} · ${r.guest_name}`, weight: 'bold' }];
  const party = [guestsText(r.party_size)];
  if (r.table_names.length > 0) party.push(`Table ${r.table_names.join(' + ')}`);
  if (r.area_preference) party.push(r.area_preference);
  lines.push({ text: party.join(' · ') });
  lines.push({ text: r.status_words + (r.waiting_to_send ? ', not synced yet' : ''), weight: 'semibold' });
  if (r.occasion_label || r.birthday) lines.push({ text: occasionText(r) ?? 'Birthday' });
  if (r.allergies) lines.push({ text: `Allergies: ${r.allergies}`, weight: 'bold' });
  if (r.special_requests) lines.push({ text: `Asked for: ${r.special_requests}` });
  if (r.deposit_paid_cents > 0) lines.push({ text: `Deposit paid ${formatRoundedMoney(r.deposit_paid_cents)}` });
  else if (r.deposit_due_cents > 0) lines.push({ text: `Deposit not paid: ${formatRoundedMoney(r.deposit_due_cents)}` });
  if (r.birthday_treat) lines.push({ text: `Birthday treat: ${r.birthday_treat}` });
  if (r.package) {
    lines.push({ text: packageTitle(r.package), weight: 'bold' });
    lines.push({ text: packagePriceText(r.package) });
    const numbers = finalNumbersText(r.package);
    if (numbers) lines.push({ text: numbers });
  }
  return lines;
}

/** The parties still waiting or told their table is ready, in the order received. */
export function activeParties(list: WaitlistView | null): WaitingParty[] {
  return ((list?.entries ?? []) as WaitingParty[]).filter((entry) => ACTIVE.has(entry.status));
}

export function waitingMinutes(addedAt: number, now: number): number {
  return Math.max(0, Math.floor((now - addedAt) / 60000));
}

export function partyLines(entry: WaitingParty, now: number): TileLine[] {
  const lines: TileLine[] = [{ text: `${entry.added_clock} · ${entry.guest_name}`, weight: 'bold' }];
  const party = [guestsText(entry.party_size), `Waiting ${waitingMinutes(entry.added_at, now)} min`];
  if (entry.quoted_wait_minutes !== null) party.push(`Quoted ${entry.quoted_wait_minutes} min`);
  if (entry.area_preference) party.push(entry.area_preference);
  lines.push({ text: party.join(' · ') });
  lines.push({ text: entry.status_words + (entry.waiting_to_send ? ', not synced yet' : ''), weight: 'semibold' });
  if (entry.notice_waiting_to_send) lines.push({ text: 'Table ready already sent' });
  if (entry.phone) lines.push({ text: entry.phone });
  if (entry.notes) lines.push({ text: `Notes: ${entry.notes}` });
  return lines;
}

/** "Table ready" waits while the last notice is unsent, or until the next notice may go. */
export function noticeHeldBack(entry: WaitingParty, now: number, tick: number): boolean {
  if (entry.notice_waiting_to_send) return true;
  return entry.next_notice_at !== null && entry.next_notice_at > Math.max(now, tick);
}

/** How long until the earliest notice time still ahead, plus the slack; null when none is ahead. */
export function noticeTimerDelay(entries: WaitingParty[], now: number): number | null {
  let earliest: number | null = null;
  for (const entry of entries) {
    const at = entry.next_notice_at;
    if (at !== null && at > now && (earliest === null || at < earliest)) earliest = at;
  }
  return earliest === null ? null : earliest - now + NOTICE_TIMER_SLACK_MS;
}

/** The arrived count sent: none for the whole party or more. */
export function arrivedCountSent(guestsHere: number, partySize: number): number | null {
  return guestsHere >= partySize ? null : guestsHere;
}

/** Every free table of every floor plan, in floor-plan order. */
export function freeTablesInOrder(view: RestaurantView | null): TableView[] {
  return (view?.floor_plans ?? []).flatMap((plan) => plan.tables.filter((table) => table.tab === null));
}

export interface WaitlistForm {
  guests: string;
  name: string;
  phone: string;
  quotedWait: string;
  area: string;
  notes: string;
}

export type Checked<T> = { input: T; error?: undefined } | { input?: undefined; error: string };

export interface WaitlistAddInput {
  party_size: number;
  name: string | null;
  phone: string | null;
  quoted_wait_minutes: number | null;
  area_preference: string | null;
  notes: string | null;
}

export function waitlistAddInput(form: WaitlistForm): Checked<WaitlistAddInput> {
  const guests = typedNumber(form.guests);
  if (guests === null || guests <= 0) return { error: 'Type how many guests are waiting.' };
  const name = sentText(form.name);
  const phone = sentText(form.phone);
  if (name === null && phone === null) return { error: "Type the guest's name or phone." };
  let quoted: number | null = null;
  if (form.quotedWait.trim() !== '') {
    quoted = typedNumber(form.quotedWait);
    if (quoted === null || quoted < 0 || quoted > LONGEST_QUOTED_WAIT) return { error: 'Type a wait of up to 600 minutes.' };
  }
  return {
    input: {
      party_size: guests,
      name,
      phone,
      quoted_wait_minutes: quoted,
      area_preference: sentText(form.area),
      notes: sentText(form.notes),
    },
  };
}

export interface WalkInForm {
  guests: string;
  name: string;
  phone: string;
  allergies: string;
  tableUuid: string | null;
}

export interface WalkInInput {
  party_size: number;
  name: string | null;
  phone: string | null;
  dining_table_uuid: string | null;
  allergies: string | null;
  open_bill: boolean;
}

export function walkInInput(form: WalkInForm, openBill: boolean): Checked<WalkInInput> {
  const guests = typedNumber(form.guests);
  if (guests === null || guests <= 0) return { error: 'Type how many guests came.' };
  if (openBill && form.tableUuid === null) return { error: 'Choose a table.' };
  return {
    input: {
      party_size: guests,
      name: sentText(form.name),
      phone: sentText(form.phone),
      dining_table_uuid: form.tableUuid,
      allergies: sentText(form.allergies),
      open_bill: openBill,
    },
  };
}
