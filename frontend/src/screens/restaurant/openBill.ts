// The open-bill form's rules: which free tables it offers and in what order, its title and booking lines,
// and the records it sends.
import type {
  OpenTabInput,
  OrderType,
  ReservationView,
  RestaurantView,
  TableView,
  WaitlistEntryView,
} from '../../lib/restaurantRecords';

/** Every free table of every plan; with a party size, those big enough first, fewest seats first. */
export function freeTables(view: RestaurantView | null, partySize: number | null): TableView[] {
  const free = (view?.floor_plans ?? []).flatMap((plan) => plan.tables.filter((table) => table.tab === null));
  const fits = (table: TableView) => partySize === null || table.seats >= partySize;
  // Stable sorts: equal seats, and the tables that do not fit, keep the floor plan's order.
  const fitting = free.filter(fits).sort((a, b) => a.seats - b.seats);
  return [...fitting, ...free.filter((table) => !fits(table))];
}

export function formTitle(
  orderType: OrderType,
  table: TableView | null,
  reservation: ReservationView | null,
  waitlistEntry: WaitlistEntryView | null,
): string {
  if (waitlistEntry) return `Seat ${waitlistEntry.guest_name}`;
  if (reservation && !table) return `Seat ${reservation.guest_name}`;
  if (orderType === 'dine_in') return `Table ${table?.name ?? ''}`;
  return orderType === 'takeaway' ? 'New takeaway' : 'New delivery';
}

export function occasionText(reservation: Pick<ReservationView, 'birthday' | 'occasion' | 'occasion_label'>): string | null {
  if (reservation.birthday && reservation.occasion !== 'birthday') return 'Birthday';
  if (reservation.occasion_label) return reservation.occasion_label;
  return reservation.birthday ? 'Birthday' : null;
}

export function firstWord(name: string): string {
  const space = name.indexOf(' ');
  return space === -1 ? name : name.slice(0, space);
}

function blankToNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

/** The guests text as a whole number; null when it holds none. */
export function typedCovers(guests: string): number | null {
  const covers = Number.parseInt(guests, 10);
  return Number.isNaN(covers) ? null : covers;
}

export function openTabInput(form: {
  orderType: OrderType;
  table: TableView | null;
  guests: string;
  name: string;
  address: string;
  phone: string;
  riderUuid: string | null;
}): OpenTabInput {
  const delivery = form.orderType === 'delivery';
  return {
    order_type: form.orderType,
    dining_table_uuid: form.table?.uuid ?? null,
    covers: typedCovers(form.guests),
    tab_name: blankToNull(form.name),
    delivery_address: delivery ? form.address.trim() : null,
    delivery_phone: delivery ? blankToNull(form.phone) : null,
    delivery_by_staff_uuid: delivery ? form.riderUuid : null,
  };
}

/** A seated party counts itself when the field is empty or 0: the booking's own size stands. */
export function seatingCovers(guests: string): number | null {
  const covers = typedCovers(guests);
  return covers !== null && covers > 0 ? covers : null;
}

export function seatingName(name: string): string | null {
  return blankToNull(name);
}
