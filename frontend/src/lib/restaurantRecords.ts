// The restaurant's records as the till core writes them: the floor plan model, one bill with its lines,
// tickets and totals, the dish records of ordering, and the booking lists the restaurant screens read.
// Fields the screens do not read may be left out of a record made by hand (tests).
import type { PackageItem } from './format';

export type OrderType = 'dine_in' | 'takeaway' | 'delivery';

/** One open bill in a list ("tab" of a table, "other_tabs"). */
export interface TabSummary {
  sale_uuid: string;
  receipt_number: string;
  order_type: OrderType;
  place: string;
  dining_table_uuid: string | null;
  table_name: string | null;
  covers: number | null;
  tab_name: string | null;
  waiter_staff_uuid: string;
  waiter_name: string;
  opened_at: number;
  bill_printed_at: number | null;
  total_cents: number;
  unsent_lines: number;
  ready_dishes: number;
  payment_hold: string | null;
  edited_elsewhere: string | null;
  conflict_kind: string | null;
  alerts: string[];
}

export interface TicketScreenMark {
  output: 'screen' | 'both' | string;
  state: 'waiting' | 'shown' | 'printed_instead' | 'not_shown' | string;
  error: string | null;
}

export interface TabTicket {
  uuid: string;
  sale_uuid: string;
  kind: 'order' | 'course' | 'void' | 'reprint' | string;
  station_name: string | null;
  ticket_number: number | null;
  course: number | null;
  sent_at: number;
  printed_at: number | null;
  print_attempts: number;
  print_error: string | null;
  printing: boolean;
  prints_elsewhere: boolean;
  place: string;
  lines: { line_uuid: string | null; name: string; quantity: string; modifiers_text: string | null; note: string | null; seat: number | null }[];
  preview: string;
  screen: TicketScreenMark | null;
  ready_at: number | null;
  bumped_at: number | null;
  ready_line_uuids: string[];
}

export interface SoldOutMark {
  uuid: string;
  item_uuid: string | null;
  variant_uuid: string | null;
  modifier_uuid: string | null;
  name: string;
  until: 'end_of_day' | 'manual' | string;
  marked_at: number;
}

export interface OrphanedLines {
  sale_uuid: string;
  place: string;
  receipt_number: string;
  closed_reason: string | null;
  line_uuids: string[];
  dishes: string[];
}

export interface TableReservation {
  reservation_uuid: string;
  local_time: string;
  guest_name: string;
  party_size: number;
  status: string;
  status_words: string;
  package_name: string | null;
}

export interface TableView {
  uuid: string;
  name: string;
  seats: number;
  shape: 'square' | 'round' | 'rect' | string;
  x: number;
  y: number;
  width: number;
  height: number;
  tab: TabSummary | null;
  more_bills: number;
  reservation: TableReservation | null;
}

export interface FloorPlanView {
  uuid: string;
  name: string;
  width: number;
  height: number;
  tables: TableView[];
}

/** The answer of "restaurant_view". */
export interface RestaurantView {
  enabled: boolean;
  kitchen_tickets: boolean;
  service_charge: { basis_points: number | null; label: string; on_takeaway: boolean };
  void_reasons: string[];
  floor_plans: FloorPlanView[];
  other_tabs: TabSummary[];
  tickets_not_printed: TabTicket[];
  tickets_not_on_screen: TabTicket[];
  sold_out: SoldOutMark[];
  quick_sign_in: boolean;
  shared_bills: boolean;
  orphaned: OrphanedLines[];
}

export interface TabLineOption {
  uuid: string;
  modifier_uuid: string | null;
  name: string;
  quantity: string;
  charged_cents: number;
  station_name: string | null;
}

export interface TabLineView {
  uuid: string;
  item_uuid: string | null;
  name: string;
  /** The core's quantity text: "2", "1.5". */
  quantity: string;
  unit_price_cents: number;
  charged_cents: number;
  total_cents: number;
  note: string | null;
  seat: number | null;
  course: number | null;
  sent_at: number | null;
  ready_at: number | null;
  station_name: string | null;
  sold_out: boolean;
  is_deposit: boolean;
  options: TabLineOption[];
  added_elsewhere_at: number | null;
  quantity_fixed: boolean;
}

export interface BillTotals {
  subtotal_cents: number;
  service_charge_cents: number;
  service_charge_label: string;
  tax_cents: number | null;
  total_cents: number;
  treat_discount_cents?: number;
  deposit_cents?: number;
  deposit_applied_cents?: number;
  due_cents?: number;
  deposit_extra_cents?: number;
}

export interface TabReservationInfo {
  reservation_uuid: string | null;
  reference: string | null;
  guest_name: string | null;
  party_size: number | null;
  occasion_label: string | null;
  birthday: boolean;
  allergies: string | null;
  special_requests: string | null;
}

export interface TabBirthdayTreat {
  grant_uuid: string;
  description: string;
  applied: boolean;
  refused: boolean;
  discount_cents: number;
}

export interface TabConflict {
  kind: string;
  reason: string | null;
  attempted_by_name: string;
  attempted_at: number;
}

/** The birthday treat a bill's customer could still take (the fields the bill page reads). */
export interface BillTreatOffer {
  grant_uuid: string;
  description: string;
  [field: string]: unknown;
}

/** One bill, as "tab", "refresh_tab" and every bill command answer it. */
export interface TabView {
  summary: TabSummary;
  tab_version: number;
  customer: { customer_uuid: string; name: string | null; phone: string } | null;
  delivery_address: string | null;
  delivery_phone: string | null;
  delivery_by_staff_uuid: string | null;
  split_from_sale_uuid: string | null;
  age_confirmed: boolean;
  lines: TabLineView[];
  tickets: TabTicket[];
  bill: BillTotals;
  held_courses: number[];
  unsent_now: number;
  conflict: TabConflict | null;
  prompts_paid_cents: number;
  reservation: TabReservationInfo | null;
  birthday_treat: TabBirthdayTreat | null;
  birthday_treat_offer: BillTreatOffer | null;
}

/** The answer of "send_tab". */
export interface TabSendResult {
  tab: TabView;
  tickets: TabTicket[];
  no_station: string[];
  sold_out: string[];
}

/** The answer of "hold_tab_for_payment". */
export interface TabHoldResult {
  held: boolean;
  changed: boolean;
  tab: TabView;
}

/** The argument of "open_tab". */
export interface OpenTabInput {
  order_type: OrderType;
  dining_table_uuid: string | null;
  covers: number | null;
  tab_name: string | null;
  delivery_address: string | null;
  delivery_phone: string | null;
  delivery_by_staff_uuid: string | null;
}

export interface ChosenOption {
  modifier_uuid: string;
  quantity: number;
}

/** One dish of "add_to_tab". */
export interface NewDish {
  item_uuid: string;
  variant_uuid: string | null;
  quantity: number;
  options: ChosenOption[];
  note: string | null;
  seat: number | null;
  course: number | null;
}

export interface DishOption {
  uuid: string;
  name: string;
  price_cents: number;
  sold_out: boolean;
}

export interface DishOptionGroup {
  uuid: string;
  name: string;
  min_select: number;
  max_select: number | null;
  modifiers: DishOption[];
}

/** The answer of "dish_options". */
export interface DishOptions {
  item_uuid: string;
  name: string;
  price_cents: number;
  sold_out: boolean;
  age_restricted: boolean;
  groups: DishOptionGroup[];
}

/** A catalogue entry as the dish picker reads it ("all_items", "category_items", "search_catalogue"). */
export interface DishEntry {
  item_uuid: string;
  variant_uuid: string | null;
  name: string;
  price_cents: number | null;
  package_items?: PackageItem[] | null;
}

export interface Rider {
  staff_uuid: string;
  name: string;
}

export interface ReservationPackage {
  name: string;
  head_count: number;
  price_per_head_cents: number;
  total_cents: number;
  final_numbers_locked: boolean;
  final_numbers_by: string | null;
}

/** One reservation of "reservations_view"; the fields the restaurant screens read. */
export interface ReservationView {
  uuid: string;
  day: string;
  status_words: string;
  local_time: string;
  party_size: number;
  guest_name: string;
  occasion: string | null;
  occasion_label: string | null;
  birthday: boolean;
  allergies: string | null;
  special_requests: string | null;
  table_uuids: string[];
  deposit_paid_cents: number;
  can_arrive: boolean;
  can_seat: boolean;
  package: ReservationPackage | null;
  [field: string]: unknown;
}

/** The answer of "reservations_view". */
export interface ReservationsView {
  today: string;
  tomorrow: string;
  reservations: ReservationView[];
}

/** One waiting party of "waitlist_view"; the fields the restaurant screens read. */
export interface WaitlistEntryView {
  uuid: string;
  guest_name: string;
  party_size: number;
  added_clock: string;
  status_words: string;
  area_preference: string | null;
  notes: string | null;
  [field: string]: unknown;
}

/** The answer of "waitlist_view", kept whole for the bookings screen. */
export interface WaitlistView {
  entries: WaitlistEntryView[];
  [field: string]: unknown;
}
