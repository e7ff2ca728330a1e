// The restaurant of restaurant_shop.ts with a host's day of bookings, for the bookings screen's browser tests and
// benchmark: today's and tomorrow's reservations in every status (tables, deposits paid and due, a birthday
// treat, allergies, packages, one of them with a drink for adults) and a waitlist (waiting, told, seated, left).
import type { Scenario } from './loopback';
import { nairobiDate, restaurantScenario } from './restaurant_shop';

const MINUTE = 60_000;

function iso(at: number): string {
  return new Date(at).toISOString();
}

function booking(uuid: string, day: string, time: string, guest: string, party: number, more: Record<string, unknown> = {}) {
  return {
    uuid,
    reference: `R-${uuid}`,
    status: 'confirmed',
    source: 'phone',
    local_date: day,
    local_time: time,
    party_size: party,
    guest_name: guest,
    table_uuids: [],
    deposit_paid_cents: 0,
    ...more,
  };
}

const BEER_TASTING = {
  uuid: 'pkg-beer',
  name: 'Beer tasting',
  price_per_head_cents: 35000,
  head_count: 2,
  total_cents: 70000,
  lines: [{ uuid: 'pkg-beer-1', service_uuid: 'item-beer', name: 'Tusker', quantity: 2, unit_price_cents: 35000 }],
};

const LUNCH = {
  uuid: 'pkg-lunch',
  name: 'Set lunch',
  price_per_head_cents: 150000,
  head_count: 8,
  total_cents: 1200000,
  final_numbers_locked: true,
  lines: [{ uuid: 'pkg-lunch-1', service_uuid: 'item-burger', name: 'Burger', quantity: 8, unit_price_cents: 80000 }],
};

/**
 * The day's bookings. Today: Otieno here (3), Kip partly here (2 of 5), Halima reconfirmed for a birthday on T5
 * (6), Wanjiru on T3 + T4 at the window with a deposit, a treat, allergies and a request (4), Amani with the beer
 * tasting and a deposit due on T8 (2), Achieng (2), the seated Musa (2), Zawadi waiting for approval (2) and Imani
 * for her deposit (3): 29 guests booked; and those who do not count: cancelled (10), declined (7), no-show (5),
 * not paid in time (9). Tomorrow: Juma's set lunch for 8.
 */
export function bookingsToday(now = Date.now()) {
  const today = nairobiDate(now);
  const tomorrow = nairobiDate(now + 24 * 60 * MINUTE);
  return [
    booking('res-otieno', today, '12:00', 'Otieno', 3, { status: 'arrived', table_uuids: ['table-6'] }),
    booking('res-kip', today, '12:30', 'Kip', 5, { status: 'partially_arrived', arrived_count: 2 }),
    booking('res-musa', today, '13:00', 'Musa', 2, { status: 'seated' }),
    booking('res-zawadi', today, '13:30', 'Zawadi', 2, { status: 'requested' }),
    booking('res-imani', today, '14:00', 'Imani', 3, { status: 'pending_payment', deposit_due_cents: 50000 }),
    booking('res-achieng', today, '17:00', 'Achieng', 2),
    booking('res-gone-1', today, '15:00', 'Cancelled party', 10, { status: 'cancelled' }),
    booking('res-gone-2', today, '15:30', 'Declined party', 7, { status: 'declined' }),
    booking('res-gone-3', today, '16:00', 'Absent party', 5, { status: 'no_show' }),
    booking('res-gone-4', today, '16:30', 'Unpaid party', 9, { status: 'expired' }),
    booking('res-halima', today, '18:30', 'Halima', 6, {
      status: 'reconfirmed', table_uuids: ['table-5'], occasion: 'birthday', occasion_label: '40th birthday', birthday: true,
    }),
    booking('res-wanjiru', today, '19:00', 'Wanjiru', 4, {
      table_uuids: ['table-3', 'table-4'], area_preference: 'Window', deposit_paid_cents: 200000, allergies: 'nuts',
      special_requests: 'High chair', birthday: true, occasion: 'anniversary', occasion_label: 'Anniversary',
      customer_uuid: 'cust-wanjiru', birthday_grant_uuid: 'grant-wanjiru',
    }),
    booking('res-amani', today, '20:00', 'Amani', 2, { table_uuids: ['table-8'], deposit_due_cents: 150000, package: BEER_TASTING }),
    booking('res-juma', tomorrow, '13:00', 'Juma', 8, { table_uuids: ['table-9'], package: LUNCH }),
  ];
}

/** Baraka and Kamau waiting (Kamau "added" five minutes ahead of the till's clock), Chebet told a minute ago. */
export function waitlistToday(now = Date.now()) {
  return [
    {
      uuid: 'wl-baraka', status: 'waiting', source: 'staff', guest_name: 'Baraka', party_size: 2, quoted_wait_minutes: 20,
      area_preference: 'Bar', phone: '0712345678', notes: 'Pram', added_at: iso(now - 12 * MINUTE - 5000),
    },
    { uuid: 'wl-kamau', status: 'waiting', source: 'staff', guest_name: 'Kamau', party_size: 3, added_at: iso(now + 5 * MINUTE) },
    {
      uuid: 'wl-chebet', status: 'notified', source: 'staff', guest_name: 'Chebet', party_size: 4, notify_count: 1,
      added_at: iso(now - 30 * MINUTE), notified_at: iso(now - MINUTE),
    },
    { uuid: 'wl-seated', status: 'seated', source: 'staff', guest_name: 'Seated party', party_size: 2, added_at: iso(now - 40 * MINUTE) },
    { uuid: 'wl-left', status: 'left', source: 'staff', guest_name: 'Gone party', party_size: 2, added_at: iso(now - 40 * MINUTE) },
  ];
}

/**
 * The Nairobi wall clock `hours` before now, "HH:MM". The waitlist lists the parties of the business day, so the
 * scenario's day starts hours before the parties added minutes ago, whatever the hour the tests run at.
 */
function dayStartHoursAgo(hours: number): string {
  return new Date(Date.now() + (3 - hours) * 3600_000).toISOString().slice(11, 16);
}

/**
 * The restaurant with `bookings` and `waitlist` instead of its own two bookings and one waiting party, its business
 * day begun six hours ago.
 */
export function bookingsScenario(
  grillPrinter: string,
  bookings: Record<string, unknown>[] = bookingsToday(),
  waitlist: Record<string, unknown>[] = waitlistToday(),
): Scenario {
  const scenario = restaurantScenario(grillPrinter);
  const branch = scenario.branch ?? {};
  const entities = branch.entities ?? {};
  const settings = (entities.tenant_settings ?? []).map((row) => ({ ...row, business_day_starts_at: dayStartHoursAgo(6) }));
  const grant = {
    uuid: 'grant-wanjiru', customer_uuid: 'cust-wanjiru', kind: 'dessert', description: 'Free dessert',
    valid_from: nairobiDate(Date.now() - 24 * 60 * MINUTE), valid_to: nairobiDate(Date.now() + 7 * 24 * 60 * MINUTE),
  };
  return {
    ...scenario,
    branch: {
      ...branch,
      entities: {
        ...entities, tenant_settings: settings, reservation: bookings, waitlist_entry: waitlist, birthday_grant: [grant],
      },
    },
  };
}
