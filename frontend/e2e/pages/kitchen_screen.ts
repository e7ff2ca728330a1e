// A page with the kitchen screen on a scripted store hub for the browser tests: the page's shell answers the
// kitchen commands as the hub would (tickets with a rising seq, board calls held until a ticket changes or the
// wait ends), the manager check, and the reads of the till settings. The test drives it through
// `window.kitchen`; nothing leaves the page.
import { mount } from 'svelte';
import '../../src/lib/styles/index.css';
import ApprovalDialogs from '../../src/lib/ApprovalDialogs.svelte';
import { appStore, type LocalPreferences } from '../../src/lib/appStore.svelte';
import type { Approval, Session } from '../../src/lib/bridge';
import type { HubTicket, HubTicketLine, KitchenScreenStation } from '../../src/lib/kitchenScreenStore.svelte';
import KitchenScreen from '../../src/screens/kitchen/KitchenScreen.svelte';
import NoticesPanel from '../../src/screens/shell/NoticesPanel.svelte';

const PREFIX = 'plugin:vorlek-pos|';
const MANAGER_PIN = '2580';
const WAIT_LIMIT_SECONDS = 20;

export interface ShowOptions {
  stations: KitchenScreenStation[];
  permissions?: string[];
  /** The box the screen fills, in CSS pixels. */
  width: number;
  height: number;
}

export interface KitchenPage {
  calls: { command: string; args: Record<string, unknown> }[];
  /** Stores or replaces a ticket on the hub with the next seq. */
  put(ticket: HubTicket): void;
  /** Every board call fails with this code from now on; null answers again. */
  failWith(code: string | null): void;
  show(options: ShowOptions): void;
  resize(width: number, height: number): void;
}

declare global {
  interface Window {
    kitchen: KitchenPage;
  }
}

const tickets = new Map<string, HubTicket>();
let seq = 0;
let stations: KitchenScreenStation[] = [];
let failure: string | null = null;
let waiting: (() => void)[] = [];

function refusal(code: string, message: string) {
  return { code, message, detail: { error: 'hub_refused', code } };
}

function changed(ticket: HubTicket): HubTicket {
  const stored = { ...ticket, seq: ++seq, updated_at: Date.now() };
  tickets.set(stored.uuid, stored);
  const woken = waiting;
  waiting = [];
  for (const wake of woken) wake();
  return stored;
}

function readyOf(lines: readonly HubTicketLine[]): number | null {
  const open = lines.filter((line) => line.voided_at === null);
  if (open.length === 0 || open.some((line) => line.ready_at === null)) return null;
  return Math.max(...open.map((line) => line.ready_at!));
}

function act(ticketUuid: string, change: (ticket: HubTicket, now: number) => HubTicket): HubTicket {
  const ticket = tickets.get(ticketUuid);
  if (ticket === undefined) throw refusal('kitchen_ticket_unknown', 'the store hub refused: that kitchen ticket is not on the hub');
  const next = change(ticket, Date.now());
  return changed({ ...next, ready_at: readyOf(next.lines), updated_by_staff_name: appStore.session?.staff_name ?? null });
}

async function board(since: number, waitSeconds: number) {
  if (failure !== null) throw refusal(failure, `the store hub cannot be reached: ${failure}`);
  const newer = () => [...tickets.values()].filter((ticket) => ticket.seq > since);
  if (newer().length === 0 && waitSeconds > 0) {
    await new Promise<void>((done) => {
      const timer = setTimeout(done, Math.min(waitSeconds, WAIT_LIMIT_SECONDS) * 1000);
      waiting.push(() => {
        clearTimeout(timer);
        done();
      });
    });
  }
  if (failure !== null) throw refusal(failure, `the store hub cannot be reached: ${failure}`);
  return { seq, tickets: newer(), stations, hub_time: Date.now() };
}

const commands: Record<string, (args: Record<string, unknown>) => unknown> = {
  kitchen_board: (args) => board(Number(args.since), Number(args.waitSeconds)),
  kitchen_ready: (args) =>
    act(String(args.ticketUuid), (ticket, now) => {
      if (ticket.bumped_at !== null) throw refusal('kitchen_ticket_done', 'the store hub refused: that kitchen ticket is already done');
      const named = args.lineUuids as string[] | null;
      const lines = ticket.lines.map((line) => {
        if (line.voided_at !== null || (named !== null && (line.line_uuid === null || !named.includes(line.line_uuid)))) return line;
        return { ...line, ready_at: args.ready ? (line.ready_at ?? now) : null, ready_by_done: false };
      });
      return { ...ticket, lines };
    }),
  kitchen_bump: (args) =>
    act(String(args.ticketUuid), (ticket, now) => {
      if (ticket.bumped_at !== null) return ticket;
      const lines =
        ticket.kind === 'void'
          ? ticket.lines
          : ticket.lines.map((line) =>
              line.voided_at === null && line.ready_at === null ? { ...line, ready_at: now, ready_by_done: true } : line,
            );
      return { ...ticket, lines, bumped_at: now };
    }),
  kitchen_recall: (args) =>
    act(String(args.ticketUuid), (ticket) => ({
      ...ticket,
      lines: ticket.lines.map((line) => (line.ready_by_done ? { ...line, ready_at: null, ready_by_done: false } : line)),
      bumped_at: null,
    })),
  verify_manager: (args) => {
    if (args.pin !== MANAGER_PIN) throw { code: 'approval_refused', message: 'refused', detail: {} };
    const approval: Approval = {
      approval_uuid: 'appr-1',
      manager_staff_uuid: 'staff-2',
      manager_name: 'Otieno',
      permission: String(args.permission),
      approved_at: Date.now(),
    };
    return approval;
  },
  sign_out: () => null,
  printers: () => [],
  discover_printers: () => [],
};

const page: KitchenPage = {
  calls: [],
  put: (ticket) => void changed(ticket),
  failWith: (code) => {
    failure = code;
    const woken = waiting;
    waiting = [];
    for (const wake of woken) wake();
  },
  show: (options) => {
    stations = options.stations;
    appStore.useSettings({ business_name: 'Mama Oliech', capabilities: ['tables'], kitchen_screen_stations: stations });
    appStore.applyPreferences({
      theme: 'light',
      text_size: 100,
      scanner_suffix: 'enter',
      scanner_max_gap_ms: 30,
      scanner_min_length: 6,
      inactivity_minutes: null,
      full_screen: false,
      update_channel: 'stable',
      setup_completed: true,
    } satisfies LocalPreferences);
    appStore.now = Date.now();
    setInterval(() => (appStore.now = Date.now()), 15_000);
    const session: Session = {
      session_uuid: 'sess-1',
      staff_uuid: 'staff-1',
      staff_name: 'Wanjiru',
      role: 'cashier',
      permissions: options.permissions ?? [],
      started_at: Date.now(),
      signed_in_offline: false,
    };
    const box = document.getElementById('app')!;
    page.resize(options.width, options.height);
    mount(KitchenScreen, { target: box });
    mount(ApprovalDialogs, { target: document.body });
    mount(NoticesPanel, { target: document.body });
    appStore.session = session;
  },
  resize: (width, height) => {
    const box = document.getElementById('app')!;
    box.style.width = `${width}px`;
    box.style.height = `${height}px`;
  },
};

window.vorlekShell = {
  async invoke(key, args) {
    const command = key.startsWith(PREFIX) ? key.slice(PREFIX.length) : key;
    page.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    const answer = commands[command];
    if (answer === undefined) throw { code: 'unknown', message: `Command ${command} not found`, detail: {} };
    return answer(args);
  },
  pictureAddress: (path) => path,
  listen: async () => () => {},
};
window.kitchen = page;
