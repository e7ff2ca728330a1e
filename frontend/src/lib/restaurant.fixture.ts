// Restaurant records in the core's JSON forms, and a till whose answers the test gives when it likes, for the
// restaurant store's and screens' unit tests.
import { PLUGIN_KEY_PREFIX } from './bridge/invoke';
import { RecordingTransport } from './bridge/recording_transport';
import { useTransport } from './bridge/transport';
import type {
  DishOptionGroup,
  DishOptions,
  FloorPlanView,
  ReservationView,
  RestaurantView,
  TableView,
  TabLineView,
  TabSendResult,
  TabSummary,
  TabTicket,
  TabView,
  WaitlistEntryView,
} from './restaurantRecords';

// 2026-12-18 12:00 in Nairobi.
export const NOON = Date.UTC(2026, 11, 18, 9, 0, 0);

export function tabSummary(fields: Partial<TabSummary> = {}): TabSummary {
  return {
    sale_uuid: 'sale-1',
    receipt_number: 'T01-000001',
    order_type: 'dine_in',
    place: 'T4',
    dining_table_uuid: 'table-4',
    table_name: 'T4',
    covers: 4,
    tab_name: null,
    waiter_staff_uuid: 'staff-1',
    waiter_name: 'Wanjiru',
    opened_at: NOON,
    bill_printed_at: null,
    total_cents: 0,
    unsent_lines: 0,
    ready_dishes: 0,
    payment_hold: null,
    edited_elsewhere: null,
    conflict_kind: null,
    alerts: [],
    ...fields,
  };
}

export function tabLine(fields: Partial<TabLineView> = {}): TabLineView {
  return {
    uuid: 'line-1',
    item_uuid: 'item-burger',
    name: 'Burger',
    quantity: '1',
    unit_price_cents: 50000,
    charged_cents: 50000,
    total_cents: 50000,
    note: null,
    seat: null,
    course: null,
    sent_at: null,
    ready_at: null,
    station_name: 'Grill',
    sold_out: false,
    is_deposit: false,
    options: [],
    added_elsewhere_at: null,
    quantity_fixed: false,
    ...fields,
  };
}

export function tabView(fields: Partial<TabView> = {}, summary: Partial<TabSummary> = {}): TabView {
  return {
    summary: tabSummary(summary),
    tab_version: 1,
    customer: null,
    delivery_address: null,
    delivery_phone: null,
    delivery_by_staff_uuid: null,
    split_from_sale_uuid: null,
    age_confirmed: false,
    lines: [],
    tickets: [],
    bill: {
      subtotal_cents: 0,
      service_charge_cents: 0,
      service_charge_label: 'Service',
      tax_cents: 0,
      total_cents: 0,
      treat_discount_cents: 0,
      deposit_cents: 0,
      deposit_applied_cents: 0,
      due_cents: 0,
      deposit_extra_cents: 0,
    },
    held_courses: [],
    unsent_now: 0,
    conflict: null,
    prompts_paid_cents: 0,
    reservation: null,
    birthday_treat: null,
    birthday_treat_offer: null,
    ...fields,
  };
}

export function tableView(fields: Partial<TableView> = {}): TableView {
  return {
    uuid: 'table-4',
    name: 'T4',
    seats: 4,
    shape: 'square',
    x: 100,
    y: 50,
    width: 100,
    height: 100,
    tab: null,
    more_bills: 0,
    reservation: null,
    ...fields,
  };
}

export function floorPlan(fields: Partial<FloorPlanView> = {}): FloorPlanView {
  return { uuid: 'plan-main', name: 'Main room', width: 1000, height: 500, tables: [tableView()], ...fields };
}

export function restaurantView(fields: Partial<RestaurantView> = {}): RestaurantView {
  return {
    enabled: true,
    kitchen_tickets: true,
    service_charge: { basis_points: null, label: 'Service', on_takeaway: false },
    void_reasons: ['Wrong order', 'Customer changed mind', 'Kitchen error', 'Spilled', 'Other'],
    floor_plans: [floorPlan()],
    other_tabs: [],
    tickets_not_printed: [],
    tickets_not_on_screen: [],
    sold_out: [],
    quick_sign_in: false,
    shared_bills: false,
    orphaned: [],
    ...fields,
  };
}

export function tabTicket(fields: Partial<TabTicket> = {}): TabTicket {
  return {
    uuid: 'ticket-1',
    sale_uuid: 'sale-1',
    kind: 'order',
    station_name: 'Grill',
    ticket_number: 14,
    course: null,
    sent_at: NOON,
    printed_at: NOON,
    print_attempts: 1,
    print_error: null,
    printing: false,
    prints_elsewhere: false,
    place: 'T4',
    lines: [],
    preview: '',
    screen: null,
    ready_at: null,
    bumped_at: null,
    ready_line_uuids: [],
    ...fields,
  };
}

export function sendResult(fields: Partial<TabSendResult> = {}): TabSendResult {
  return { tab: tabView(), tickets: [], no_station: [], sold_out: [], ...fields };
}

export function reservationView(fields: Partial<ReservationView> = {}): ReservationView {
  return {
    uuid: 'res-1',
    day: 'today',
    status_words: 'Confirmed',
    local_time: '19:30',
    party_size: 4,
    guest_name: 'Amina Odhiambo',
    occasion: null,
    occasion_label: null,
    birthday: false,
    allergies: null,
    special_requests: null,
    table_uuids: ['table-4'],
    deposit_paid_cents: 0,
    can_arrive: true,
    can_seat: true,
    package: null,
    ...fields,
  };
}

export function waitlistEntry(fields: Partial<WaitlistEntryView> = {}): WaitlistEntryView {
  return {
    uuid: 'wait-1',
    guest_name: 'Baraka Mwangi',
    party_size: 5,
    added_clock: '18:05',
    status_words: 'Waiting',
    area_preference: null,
    notes: null,
    ...fields,
  };
}

export function optionGroup(fields: Partial<DishOptionGroup> = {}): DishOptionGroup {
  return {
    uuid: 'group-side',
    name: 'Side',
    min_select: 0,
    max_select: null,
    modifiers: [
      { uuid: 'mod-chips', name: 'Chips', price_cents: 5000, sold_out: false },
      { uuid: 'mod-salad', name: 'Salad', price_cents: 0, sold_out: false },
    ],
    ...fields,
  };
}

export function dishOptions(fields: Partial<DishOptions> = {}): DishOptions {
  return {
    item_uuid: 'item-burger',
    name: 'Burger',
    price_cents: 50000,
    sold_out: false,
    age_restricted: false,
    groups: [],
    ...fields,
  };
}

interface HeldCall {
  command: string;
  args: { [key: string]: unknown };
  answer: (value: unknown) => void;
  refuse: (code: string, detail?: object) => void;
}

/**
 * A till whose commands answer from `answers` (a value, or a function of the arguments that may throw the
 * core's refusal); a command listed in `held` waits until the test answers it.
 */
export class RestaurantTill {
  readonly transport = new RecordingTransport();
  answers: Record<string, unknown> = {};
  held = new Set<string>();
  readonly waiting: HeldCall[] = [];

  constructor(answers: Record<string, unknown> = {}) {
    this.answers = answers;
    this.transport.answerWith((call) => {
      const command = call.key.slice(PLUGIN_KEY_PREFIX.length);
      if (this.held.has(command)) {
        return new Promise((resolve, reject) =>
          this.waiting.push({
            command,
            args: call.args,
            answer: resolve,
            refuse: (code, detail = {}) => reject({ code, message: code, detail }),
          }),
        );
      }
      if (!Object.hasOwn(this.answers, command)) throw { code: 'unknown', message: `${command} not answered`, detail: {} };
      const answer = this.answers[command];
      return typeof answer === 'function' ? answer(call.args) : answer;
    });
    useTransport(this.transport);
  }

  /** The oldest waiting call of that command. */
  next(command: string): HeldCall {
    const at = this.waiting.findIndex((call) => call.command === command);
    if (at < 0) throw new Error(`no ${command} call is waiting`);
    return this.waiting.splice(at, 1)[0];
  }

  commands(): string[] {
    return this.transport.calls.map((call) => call.key.slice(PLUGIN_KEY_PREFIX.length));
  }

  count(command: string): number {
    return this.commands().filter((name) => name === command).length;
  }

  argsOf(command: string): { [key: string]: unknown } | undefined {
    return [...this.transport.calls].reverse().find((call) => call.key === PLUGIN_KEY_PREFIX + command)?.args;
  }

  close(): void {
    useTransport(null);
  }
}

export function refusedWith(code: string, detail: object = {}): () => never {
  return () => {
    throw { code, message: code, detail };
  };
}
