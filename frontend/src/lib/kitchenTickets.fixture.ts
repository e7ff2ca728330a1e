// Kitchen tickets in the store hub's JSON form, for the kitchen screen's tests.
import type { HubTicket, HubTicketLine, KitchenBoardView } from './kitchenScreenStore.svelte';

export function ticketLine(fields: Partial<HubTicketLine> = {}): HubTicketLine {
  return {
    line_uuid: 'line-1',
    name: 'Burger',
    quantity: '2',
    modifiers_text: null,
    note: null,
    seat: null,
    ready_at: null,
    voided_at: null,
    ready_by_done: false,
    ...fields,
  };
}

/** A ticket of table 4 received at `received_at`; every key the hub writes, in its order. */
export function hubTicket(fields: Partial<HubTicket> = {}): HubTicket {
  const uuid = fields.uuid ?? 'tk-1';
  return {
    uuid,
    seq: 1,
    from_device_uuid: 'dev-waiter',
    sale_uuid: `sale-${uuid}`,
    station_uuid: 'st-grill',
    station_name: 'Grill',
    kind: 'order',
    ticket_number: 12,
    course: null,
    place: 'Table 4',
    covers: null,
    waiter_name: 'Akinyi',
    waiter_staff_uuid: 'staff-2',
    void_reason: null,
    reprint_of_ticket_uuid: null,
    sent_at: 1766000000000,
    received_at: 1766000000000,
    lines: [ticketLine({ line_uuid: `${uuid}-l1` })],
    ready_at: null,
    bumped_at: null,
    delivered_at: null,
    on_screen: true,
    print_device_uuid: null,
    printed_at: null,
    sale_closed_at: null,
    alerts: [],
    updated_by_device_uuid: null,
    updated_by_staff_name: null,
    updated_at: 1766000000000,
    ...fields,
  };
}

export function boardView(fields: Partial<KitchenBoardView> = {}): KitchenBoardView {
  return {
    seq: 1,
    tickets: [],
    stations: [{ uuid: 'st-grill', name: 'Grill' }],
    hub_time: Date.now(),
    ...fields,
  };
}
