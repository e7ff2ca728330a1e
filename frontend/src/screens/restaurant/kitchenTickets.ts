// The texts of a kitchen ticket on the tickets page, and which ticket the preview shows.
import { formatTime } from '../../lib/format';
import type { TabTicket } from '../../lib/restaurantRecords';

type TicketKind = Pick<TabTicket, 'kind' | 'course'>;

export function ticketKindLabel(ticket: TicketKind): string {
  switch (ticket.kind) {
    case 'void':
      return 'VOID';
    case 'reprint':
      return 'Reprint';
    case 'course':
      return `Course ${ticket.course ?? ''}`;
    default:
      return 'Order';
  }
}

type TicketState = Pick<
  TabTicket,
  'station_name' | 'screen' | 'printed_at' | 'print_error' | 'printing' | 'prints_elsewhere' | 'ready_at' | 'bumped_at'
>;

export function ticketStateText(ticket: TicketState): string {
  const station = ticket.station_name || 'kitchen';
  const screen = ticket.screen;
  if (screen !== null && screen.state !== 'printed_instead') {
    if (screen.state === 'shown') {
      if (ticket.bumped_at !== null) return `Done on the ${station} screen ${formatTime(ticket.bumped_at)}`;
      if (ticket.ready_at !== null) return `Ready ${formatTime(ticket.ready_at)}`;
      return `On the ${station} screen`;
    }
    if (screen.output === 'screen') {
      return screen.state === 'waiting' && screen.error === null
        ? `Sending to the ${station} screen`
        : `Not on the ${station} screen`;
    }
  }
  if (ticket.printed_at !== null) {
    const at = formatTime(ticket.printed_at);
    return screen?.state === 'printed_instead' ? `Screen not reachable, printed ${at}` : `Printed ${at}`;
  }
  if (ticket.prints_elsewhere) return 'Prints on another till';
  if (ticket.printing) return 'Printing';
  return `Not printed: ${ticket.print_error || 'no answer'}`;
}

/** The first two lines of an entry of the lists that need attention. */
export function attentionLines(ticket: TabTicket): [string, string] {
  const number = ticket.ticket_number === null ? '–' : String(ticket.ticket_number);
  return [
    `${ticket.station_name ?? ''} · ${ticket.place ?? ''}`,
    `${ticketKindLabel(ticket)} · ticket ${number} · ${ticketStateText(ticket)}`,
  ];
}

/** The first two lines of an entry of the open bill's list. */
export function billTicketLines(ticket: TabTicket): [string, string] {
  const number = ticket.ticket_number === null ? '' : String(ticket.ticket_number);
  return [
    `${ticket.station_name || 'No station'} · ${ticketKindLabel(ticket)} ${number}`.trimEnd(),
    `${formatTime(ticket.sent_at)} · ${ticketStateText(ticket)}`,
  ];
}

export function canReprint(ticket: Pick<TabTicket, 'kind' | 'station_name'>): boolean {
  return Boolean(ticket.station_name) && ticket.kind !== 'void';
}

/**
 * The ticket the preview shows: the one last chosen or answered (its latest copy in the lists), else the first
 * not on a screen, the first not printed, the bill's first, or none.
 */
export function chosenTicket(
  chosen: TabTicket | null,
  notOnScreen: readonly TabTicket[],
  notPrinted: readonly TabTicket[],
  ofBill: readonly TabTicket[],
): TabTicket | null {
  if (chosen !== null) {
    const listed = [...notOnScreen, ...notPrinted, ...ofBill].find((ticket) => ticket.uuid === chosen.uuid);
    return listed ?? chosen;
  }
  return notOnScreen[0] ?? notPrinted[0] ?? ofBill[0] ?? null;
}
