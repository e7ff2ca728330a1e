// The kitchen screen's state: the stations' tickets kept in step with the store hub by an endless loop of
// "kitchen_board" long polls, the hub's clock, the recall window, the arrival chime and announcements, and the
// kitchen's actions on a ticket. One store for the whole frontend; the kitchen screen starts and stops it.
import { appStore } from './appStore.svelte';
import { playArrivalChime } from './arrivalChime';
import { tillCommands, toCommandFailure, type Session } from './bridge';
import { errorMessage } from './errorTexts';
import { FreshTracker } from './motion.svelte';

/** A kitchen station shown on this till. */
export interface KitchenScreenStation {
  uuid: string;
  name: string;
}

export interface HubTicketLine {
  line_uuid: string | null;
  name: string;
  quantity: string;
  /** One option per text line. */
  modifiers_text: string | null;
  note: string | null;
  seat: number | null;
  ready_at: number | null;
  /** Set when the dish was taken off. */
  voided_at: number | null;
  ready_by_done?: boolean;
  [field: string]: unknown;
}

export type HubTicketKind = 'order' | 'course' | 'void' | 'reprint';

/** A kitchen ticket as the store hub holds it; the fields the screen reads are named. */
export interface HubTicket {
  uuid: string;
  seq: number;
  station_name: string;
  kind: HubTicketKind;
  ticket_number: number | null;
  course: number | null;
  place: string;
  covers: number | null;
  waiter_name: string;
  void_reason: string | null;
  sent_at: number;
  received_at: number;
  lines: HubTicketLine[];
  ready_at: number | null;
  bumped_at: number | null;
  on_screen: boolean;
  alerts: string[];
  updated_by_staff_name: string | null;
  [field: string]: unknown;
}

/** The answer of "kitchen_board". */
export interface KitchenBoardView {
  seq: number;
  tickets: HubTicket[];
  stations: KitchenScreenStation[];
  hub_time: number;
}

/** How long a bumped ticket stays in the recall list, in hub time. */
export const RECALL_WINDOW_MS = 7_200_000;
/** The hub holds a board request this long while it has nothing new. */
export const BOARD_WAIT_SECONDS = 20;
const RETRY_MS = 3000;
const EMPTY_PAUSE_MS = 1000;
const ANNOUNCE_WINDOW_MS = 4000;
// The live region is emptied first so that the same text is read out again.
const ANNOUNCE_DELAY_MS = 50;
// Failures after which polling again cannot help: the app shell leaves the screen.
const SESSION_ENDED = new Set(['session_expired', 'staff_inactive']);

function pause(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

function byArrival(a: HubTicket, b: HubTicket): number {
  return a.sent_at - b.sent_at || a.seq - b.seq;
}

export function arrivalsText(count: number): string {
  return count === 1 ? '1 new ticket' : `${count} new tickets`;
}

export class KitchenScreenStore {
  tickets = $state.raw<HubTicket[]>([]);
  stations = $state.raw<KitchenScreenStation[]>([]);
  problem = $state<string | null>(null);
  working = $state.raw<ReadonlySet<string>>(new Set());
  loaded = $state(false);
  hubOffsetMs = $state(0);
  announcement = $state('');

  readonly arrivals = new FreshTracker<string>();
  seq = 0;
  generation = 0;
  resyncing = false;
  unannounced = 0;
  announceTimer: ReturnType<typeof setTimeout> | null = null;

  /** The tickets not bumped, oldest sent first. */
  readonly active: HubTicket[] = $derived(this.tickets.filter((t) => t.bumped_at == null).sort(byArrival));
  readonly stationNames: string = $derived(this.stations.map((s) => s.name).join(' · '));

  /** A time of this till's clock in hub time. */
  hubNow(time: number): number {
    return time + this.hubOffsetMs;
  }

  /** The tickets bumped within the recall window before `now` (hub time), the latest bump first. */
  recall(now: number): HubTicket[] {
    return this.tickets
      .filter((t) => t.bumped_at != null && now - t.bumped_at <= RECALL_WINDOW_MS)
      .sort((a, b) => b.bumped_at! - a.bumped_at!);
  }

  start(session: Session): void {
    this.reset();
    this.stations = (appStore.settings?.kitchen_screen_stations as KitchenScreenStation[] | null | undefined) ?? [];
    void this.run(session, this.generation);
  }

  stop(): void {
    this.generation++;
  }

  reset(): void {
    this.generation++;
    this.tickets = [];
    this.stations = [];
    this.problem = null;
    this.loaded = false;
    this.seq = 0;
    this.resyncing = false;
    this.unannounced = 0;
    this.announcement = '';
    // Actions of the run before answer into nothing; their tickets may be acted on again.
    this.working = new Set();
    if (this.announceTimer !== null) clearTimeout(this.announceTimer);
    this.announceTimer = null;
    this.arrivals.reset();
  }

  private async run(session: Session, token: number): Promise<void> {
    while (token === this.generation) {
      const startedAt = Date.now();
      let view: KitchenBoardView;
      try {
        view = await tillCommands.kitchenBoard<KitchenBoardView>(
          session,
          this.seq,
          this.loaded ? BOARD_WAIT_SECONDS : 0,
        );
      } catch (caught) {
        if (token !== this.generation) return;
        const failure = toCommandFailure(caught);
        this.problem = errorMessage(failure);
        if (SESSION_ENDED.has(failure.code)) return;
        await pause(RETRY_MS);
        continue;
      }
      if (token !== this.generation) return;
      this.stations = view.stations;
      this.hubOffsetMs = view.hub_time - Date.now();
      if (view.seq < this.seq) {
        // The hub's sequence went back (a new hub, a restored one): take everything again.
        this.seq = 0;
        this.resyncing = true;
        continue;
      }
      const got = view.tickets.length > 0 || this.resyncing;
      if (this.resyncing) {
        this.replaceAll(view.tickets);
        this.resyncing = false;
      } else {
        this.merge(view.tickets);
      }
      this.seq = view.seq;
      this.problem = null;
      this.loaded = true;
      // An empty answer keeps the last arrivals' marks, which drive their entering motion.
      if (got || this.arrivals.fresh.size === 0) this.noticeArrivals();
      if (!got && Date.now() - startedAt < EMPTY_PAUSE_MS) await pause(EMPTY_PAUSE_MS);
    }
  }

  /** Takes in tickets by uuid; a copy with a higher or equal `seq` replaces the one kept. */
  merge(list: readonly HubTicket[]): void {
    if (list.length === 0) return;
    const byUuid = new Map(this.tickets.map((t) => [t.uuid, t]));
    for (const ticket of list) {
      const kept = byUuid.get(ticket.uuid);
      if (kept === undefined || ticket.seq >= kept.seq) byUuid.set(ticket.uuid, ticket);
    }
    this.keep([...byUuid.values()]);
  }

  replaceAll(list: readonly HubTicket[]): void {
    this.keep(list);
  }

  /** Keeps the tickets on screen: not taken off it, and not bumped before the recall window. */
  keep(list: readonly HubTicket[]): void {
    const cutoff = this.hubNow(Date.now()) - RECALL_WINDOW_MS;
    this.tickets = list.filter((t) => t.on_screen !== false && (t.bumped_at == null || t.bumped_at >= cutoff));
  }

  noticeArrivals(): void {
    const added = this.arrivals.update(this.active.map((t) => t.uuid));
    if (added.length === 0) return;
    playArrivalChime();
    this.announceArrivals(added.length);
  }

  /** Says the first arrivals at once and those of the next 4000 ms together when that window ends. */
  announceArrivals(count: number): void {
    this.unannounced += count;
    if (this.announceTimer !== null) return;
    const text = arrivalsText(this.unannounced);
    this.unannounced = 0;
    this.announcement = '';
    const token = this.generation;
    setTimeout(() => {
      if (token === this.generation) this.announcement = text;
    }, ANNOUNCE_DELAY_MS);
    this.announceTimer = setTimeout(() => {
      this.announceTimer = null;
      if (token === this.generation && this.unannounced > 0) this.announceArrivals(0);
    }, ANNOUNCE_WINDOW_MS);
  }

  /** One action on a ticket with the current session, at most one per ticket; answers the changed ticket. */
  async change(ticketUuid: string, action: (session: Session) => Promise<HubTicket>): Promise<HubTicket | null> {
    const session = appStore.session;
    if (session === null || this.working.has(ticketUuid)) return null;
    const token = this.generation;
    this.working = new Set([...this.working, ticketUuid]);
    try {
      const ticket = await action(session);
      if (token !== this.generation) return null;
      this.merge([ticket]);
      return ticket;
    } catch (caught) {
      if (token === this.generation) appStore.notify(errorMessage(toCommandFailure(caught)), 'error');
      return null;
    } finally {
      if (token === this.generation) {
        const rest = new Set(this.working);
        rest.delete(ticketUuid);
        this.working = rest;
      }
    }
  }

  /** A tap on a dish: ready when it was not, not ready when it was. */
  toggleLine(ticket: HubTicket, line: HubTicketLine): Promise<HubTicket | null> {
    const lineUuid = line.line_uuid;
    if (lineUuid == null || line.voided_at != null) return Promise.resolve(null);
    return this.change(ticket.uuid, (session) =>
      tillCommands.kitchenReady<HubTicket>(session, ticket.uuid, [lineUuid], line.ready_at == null),
    );
  }

  bump(ticket: HubTicket): Promise<HubTicket | null> {
    return this.change(ticket.uuid, (session) => tillCommands.kitchenBump<HubTicket>(session, ticket.uuid));
  }

  /** Brings a bumped ticket back; its return to the board is no arrival. */
  bringBack(ticket: HubTicket): Promise<HubTicket | null> {
    this.arrivals.know(ticket.uuid);
    return this.change(ticket.uuid, (session) => tillCommands.kitchenRecall<HubTicket>(session, ticket.uuid));
  }
}

export const kitchenScreenStore = new KitchenScreenStore();
