// What the floor plan shows of a table and of a bill without a tile: the tile's lines and spoken label,
// its place on the plan, the plan tabs' details and the takeaway list's detail line.
import { formatCount, formatMoney } from '../../lib/format';
import type { FloorPlanView, ReservationsView, TableView, TabSummary } from '../../lib/restaurantRecords';
import { guestsText, reservationLabel, tableStatusText } from '../../lib/restaurantFormat';

export type TileLineKind = 'state' | 'ready' | 'reserved' | 'waiter' | 'alerts' | 'total' | 'next' | 'detail';

export interface TileLine {
  kind: TileLineKind;
  text: string;
}

/** "Allergies: nuts" is too long for a tile; the word says enough there. */
export function tileAlert(alert: string): string {
  return alert.startsWith('Allergies') ? 'Allergies' : alert;
}

export function tileLines(table: TableView, now: number): TileLine[] {
  const tab = table.tab;
  const reservation = table.reservation;
  if (tab === null) {
    if (reservation === null) {
      return [
        { kind: 'state', text: 'Free' },
        { kind: 'detail', text: `${table.seats} seats` },
      ];
    }
    const lines: TileLine[] = [
      { kind: 'reserved', text: `Reserved ${reservation.local_time}` },
      { kind: 'detail', text: `${reservation.guest_name} · ${reservation.party_size}` },
    ];
    if (reservation.package_name) lines.push({ kind: 'detail', text: reservation.package_name });
    return lines;
  }
  const lines: TileLine[] = [
    tab.ready_dishes > 0
      ? { kind: 'ready', text: `${tab.ready_dishes} ready` }
      : { kind: 'state', text: tab.payment_hold ?? tab.edited_elsewhere ?? tableStatusText(table, now) },
  ];
  let waiter = tab.waiter_name;
  if (tab.covers !== null) waiter += ` · ${tab.covers}`;
  if (table.more_bills > 0) waiter += ` · +${formatCount(table.more_bills, 'bill')}`;
  lines.push({ kind: 'waiter', text: waiter });
  if (tab.alerts.length > 0) lines.push({ kind: 'alerts', text: tab.alerts.map(tileAlert).join(' · ') });
  lines.push({ kind: 'total', text: formatMoney(tab.total_cents) });
  if (reservation !== null) lines.push({ kind: 'next', text: `Next: ${reservationLabel(reservation)}` });
  return lines;
}

export function tileLabel(table: TableView, now: number): string {
  const tab = table.tab;
  const parts: (string | null)[] = [`Table ${table.name}`];
  if (tab === null) {
    parts.push('free', `${table.seats} seats`);
  } else {
    parts.push(tableStatusText(table, now));
    if (tab.ready_dishes > 0) parts.push(`${tab.ready_dishes} ready`);
    parts.push(tab.payment_hold, tab.edited_elsewhere);
    if (table.more_bills > 0) parts.push(`${formatCount(table.more_bills, 'bill')} more`);
    parts.push(...tab.alerts, tab.waiter_name, guestsText(tab.covers), formatMoney(tab.total_cents));
  }
  const reservation = table.reservation;
  if (reservation !== null) {
    parts.push(
      `reserved ${reservation.local_time} for ${reservation.guest_name}`,
      guestsText(reservation.party_size),
      reservation.package_name,
    );
  }
  return parts.filter((part): part is string => !!part).join(', ');
}

/** The tile's box in percent of the plan's drawing. */
export function tilePlacement(table: TableView, plan: Pick<FloorPlanView, 'width' | 'height'>) {
  const width = plan.width > 0 ? plan.width : 1;
  const height = plan.height > 0 ? plan.height : 1;
  return {
    left: (table.x / width) * 100,
    top: (table.y / height) * 100,
    width: (table.width / width) * 100,
    height: (table.height / height) * 100,
  };
}

export function planTabDetail(plan: FloorPlanView): string {
  const open = plan.tables.filter((table) => table.tab !== null).length;
  return `${open} open · ${formatCount(plan.tables.length, 'table')}`;
}

/** Today's reservations a waiter can still greet or seat. */
export function reservationsDue(reservations: ReservationsView | null): number {
  return (reservations?.reservations ?? []).filter((r) => r.day === 'today' && (r.can_seat || r.can_arrive)).length;
}

export function buttonCount(text: string, count: number): string {
  return count > 0 ? `${text} (${count})` : text;
}

function otherTabStatus(tab: TabSummary): string {
  if (tab.payment_hold) return tab.payment_hold;
  if (tab.ready_dishes > 0) return `${tab.ready_dishes} ready`;
  if (tab.bill_printed_at !== null) return 'Bill printed';
  if (tab.unsent_lines > 0) return `${tab.unsent_lines} not sent`;
  return 'All sent';
}

/** The detail line of a bill in the takeaway and delivery list. */
export function otherTabDetail(tab: TabSummary): string {
  const text = `${tab.waiter_name} · ${otherTabStatus(tab)}`;
  return tab.edited_elsewhere && !tab.payment_hold ? `${text} · ${tab.edited_elsewhere}` : text;
}
