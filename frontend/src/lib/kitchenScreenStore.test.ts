// The kitchen screen store on a recording transport with fake timers: the board loop and its pauses, resync,
// merging and the recall window in hub time, arrivals with the chime and the announcements, and the actions.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { screenSettings, staffSession } from './appStore.fixture';
import { appStore } from './appStore.svelte';
import { dropAudioContext } from './audio';
import { PLUGIN_KEY_PREFIX } from './bridge/invoke';
import { RecordingTransport } from './bridge/recording_transport';
import { useTransport } from './bridge/transport';
import { KitchenScreenStore, RECALL_WINDOW_MS, type HubTicket, type KitchenBoardView } from './kitchenScreenStore.svelte';
import { boardView, hubTicket, ticketLine } from './kitchenTickets.fixture';

// 2026-12-18 11:00 in Nairobi.
const T0 = Date.UTC(2026, 11, 18, 8, 0, 0);
const HUB_AHEAD_MS = 90_000;

interface HeldBoard {
  args: { [key: string]: unknown };
  answer: (view: KitchenBoardView) => void;
  refuse: (refusal: unknown) => void;
}

/** A till whose "kitchen_board" calls wait for the test; the actions answer from `actions`. */
class HeldHub {
  readonly transport = new RecordingTransport();
  readonly held: HeldBoard[] = [];
  actions: Record<string, (args: { [key: string]: unknown }) => unknown> = {};

  constructor() {
    this.transport.answerWith((call) => {
      const name = call.key.slice(PLUGIN_KEY_PREFIX.length);
      if (name === 'kitchen_board') {
        return new Promise((answer, refuse) => this.held.push({ args: call.args, answer, refuse }));
      }
      const action = this.actions[name];
      if (action === undefined) throw { code: 'unknown', message: `${name} not answered`, detail: {} };
      return action(call.args);
    });
    useTransport(this.transport);
  }

  /** since and waitSeconds of every board call so far. */
  boards(): [unknown, unknown][] {
    return this.callsOf('kitchen_board').map((args) => [args.since, args.waitSeconds]);
  }

  callsOf(command: string): { [key: string]: unknown }[] {
    return this.transport.calls.filter((c) => c.key === PLUGIN_KEY_PREFIX + command).map((c) => c.args);
  }

  /** Answers the waiting board call; the hub's clock runs HUB_AHEAD_MS ahead of the till's. */
  async answer(fields: Partial<KitchenBoardView> = {}): Promise<void> {
    const call = this.held.shift();
    if (call === undefined) throw new Error('no board call is waiting');
    call.answer(boardView({ hub_time: Date.now() + HUB_AHEAD_MS, ...fields }));
    await flush();
  }

  async refuse(code: string): Promise<void> {
    const call = this.held.shift();
    if (call === undefined) throw new Error('no board call is waiting');
    call.refuse({ code, message: code, detail: {} });
    await flush();
  }
}

/** Counts the chimes: each plays two tones. */
class CountingAudio {
  static tones = 0;
  currentTime = 0;
  destination = {};
  createGain() {
    const ramp = () => undefined;
    return {
      gain: { setValueAtTime: ramp, linearRampToValueAtTime: ramp, exponentialRampToValueAtTime: ramp },
      connect: () => undefined,
    };
  }
  createOscillator() {
    return { frequency: {}, connect: () => undefined, start: () => CountingAudio.tones++, stop: () => undefined };
  }
}

const chimes = () => CountingAudio.tones / 2;

let hub: HeldHub;
let store: KitchenScreenStore;

async function flush(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
}

async function wait(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
}

/** Starts the store and answers its first call; by default with one ticket, so that no pause follows. */
async function started(
  first: Partial<KitchenBoardView> | null = { seq: 1, tickets: [hubTicket({ uuid: 'first' })] },
): Promise<void> {
  store.start(appStore.session!);
  await flush();
  if (first !== null) await hub.answer(first);
}

const uuids = (tickets: readonly HubTicket[]) => tickets.map((t) => t.uuid);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  CountingAudio.tones = 0;
  vi.stubGlobal('AudioContext', CountingAudio);
  hub = new HeldHub();
  appStore.session = staffSession();
  appStore.useSettings(screenSettings({ capabilities: ['tables'], kitchen_screen_stations: [{ uuid: 'st-grill', name: 'Grill' }] }));
  appStore.notices = [];
  store = new KitchenScreenStore();
});

afterEach(() => {
  store.stop();
  useTransport(null);
  appStore.session = null;
  appStore.useSettings(null);
  appStore.notices = [];
  dropAudioContext();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the board loop', () => {
  test('asks at once since 0 after a start, then since the answered seq with a wait of 20', async () => {
    await started(null);
    expect(store.stations).toEqual([{ uuid: 'st-grill', name: 'Grill' }]);
    expect(store.loaded).toBe(false);
    await hub.answer({ seq: 57, tickets: [hubTicket()] });
    expect(store.loaded).toBe(true);
    expect(store.hubOffsetMs).toBe(HUB_AHEAD_MS);
    expect(hub.boards()).toEqual([
      [0, 0],
      [57, 20],
    ]);
    expect(hub.callsOf('kitchen_board')[0].session).toEqual(staffSession());
  });

  test('stations follow the board answers', async () => {
    await started({ seq: 1, stations: [{ uuid: 'st-grill', name: 'Grill' }, { uuid: 'st-bar', name: 'Bar' }] });
    expect(store.stationNames).toBe('Grill · Bar');
  });

  test.each([
    { name: 'tickets replace all that were kept', tickets: [hubTicket({ uuid: 'tk-new', seq: 2 })], kept: ['tk-new'] },
    { name: 'an empty answer empties the screen', tickets: [], kept: [] },
  ])('a seq below the kept one asks again at once since 0, and then $name', async ({ tickets, kept }) => {
    await started({ seq: 57, tickets: [hubTicket({ uuid: 'tk-old', seq: 50 })] });
    await hub.answer({ seq: 3, tickets: [hubTicket({ uuid: 'tk-stray', seq: 3 })] });
    expect(hub.boards().at(-1)).toEqual([0, 20]);
    expect(uuids(store.tickets)).toEqual(['tk-old']);
    await hub.answer({ seq: 3, tickets });
    expect(uuids(store.tickets)).toEqual(kept);
    expect(store.seq).toBe(3);
    expect(hub.boards().at(-1)).toEqual([3, 20]);
  });

  test.each([
    { name: 'after 300 ms pauses 1000 ms', answeredAfter: 300, nextAfter: 1000 },
    { name: 'after 20 s asks again at once', answeredAfter: 20_000, nextAfter: 0 },
  ])('an empty answer $name', async ({ answeredAfter, nextAfter }) => {
    await started();
    expect(hub.boards()).toHaveLength(2);
    await wait(answeredAfter);
    await hub.answer({ seq: 1 });
    if (nextAfter > 0) {
      await wait(nextAfter - 1);
      expect(hub.boards()).toHaveLength(2);
      await wait(1);
    }
    expect(hub.boards()).toHaveLength(3);
  });

  test('a failure shows its text, keeps the tickets, asks again after 3000 ms and clears on the next answer', async () => {
    await started({ seq: 4, tickets: [hubTicket()] });
    await hub.refuse('hub_unreachable');
    expect(store.problem).toBe('Hub not reachable');
    expect(uuids(store.tickets)).toEqual(['tk-1']);
    await wait(2999);
    expect(hub.boards()).toHaveLength(2);
    await wait(1);
    expect(hub.boards()).toEqual([
      [0, 0],
      [4, 20],
      [4, 20],
    ]);
    await hub.answer({ seq: 4 });
    expect(store.problem).toBeNull();
  });

  test.each([
    { code: 'session_expired', text: 'You were signed out. Sign in again.' },
    { code: 'staff_inactive', text: 'That staff member has been switched off.' },
  ])('$code ends the loop and leaves "$text" shown', async ({ code, text }) => {
    await started();
    await hub.refuse(code);
    await wait(60_000);
    expect(store.problem).toBe(text);
    expect(hub.boards()).toHaveLength(2);
  });

  test('an answer that comes after a stop or a new start touches nothing', async () => {
    await started({ seq: 5, tickets: [hubTicket()] });
    store.start(staffSession({ session_uuid: 'sess-2' }));
    await flush();
    const [old, fresh] = hub.held.splice(0, 2);
    old.answer(boardView({ seq: 9, tickets: [hubTicket({ uuid: 'tk-late' })], hub_time: T0 + 1 }));
    old.refuse({ code: 'hub_unreachable', message: '', detail: {} });
    await flush();
    expect(store.tickets).toEqual([]);
    expect(store.loaded).toBe(false);
    expect(store.seq).toBe(0);
    expect(store.hubOffsetMs).toBe(HUB_AHEAD_MS);
    store.stop();
    fresh.refuse({ code: 'hub_unreachable', message: '', detail: {} });
    await wait(10_000);
    expect(store.problem).toBeNull();
    expect(hub.boards()).toEqual([
      [0, 0],
      [5, 20],
      [0, 0],
    ]);
  });
});

describe('merging', () => {
  test.each([
    { name: 'an equal seq replaces the kept ticket', seq: 5, waiter: 'Otieno' },
    { name: 'a higher seq replaces it', seq: 6, waiter: 'Otieno' },
    { name: 'a lower seq is ignored', seq: 4, waiter: 'Akinyi' },
  ])('$name', async ({ seq, waiter }) => {
    await started({ seq: 5, tickets: [hubTicket({ seq: 5 }), hubTicket({ uuid: 'tk-2', seq: 2 })] });
    await hub.answer({ seq: 6, tickets: [hubTicket({ seq, waiter_name: 'Otieno' })] });
    expect(store.tickets.map((t) => [t.uuid, t.waiter_name])).toEqual([
      ['tk-1', waiter],
      ['tk-2', 'Akinyi'],
    ]);
  });

  test('a ticket taken off the screen leaves', async () => {
    await started({ seq: 2, tickets: [hubTicket(), hubTicket({ uuid: 'tk-2' })] });
    await hub.answer({ seq: 3, tickets: [hubTicket({ seq: 3, on_screen: false })] });
    expect(uuids(store.tickets)).toEqual(['tk-2']);
  });

  test('active tickets go by sending time, then by seq; bumped ones are in the recall list, the latest bump first', async () => {
    const hubNow = T0 + HUB_AHEAD_MS;
    await started({
      seq: 9,
      tickets: [
        hubTicket({ uuid: 'late-sent', seq: 1, sent_at: 300 }),
        hubTicket({ uuid: 'tie-b', seq: 8, sent_at: 200 }),
        hubTicket({ uuid: 'tie-a', seq: 7, sent_at: 200 }),
        hubTicket({ uuid: 'bumped-early', seq: 2, bumped_at: hubNow - 60_000 }),
        hubTicket({ uuid: 'bumped-late', seq: 3, bumped_at: hubNow - 1000 }),
      ],
    });
    expect(uuids(store.active)).toEqual(['tie-a', 'tie-b', 'late-sent']);
    expect(uuids(store.recall(store.hubNow(Date.now())))).toEqual(['bumped-late', 'bumped-early']);
  });

  test.each([
    { agoMs: RECALL_WINDOW_MS, kept: true },
    { agoMs: RECALL_WINDOW_MS + 1, kept: false },
  ])('a ticket bumped $agoMs ms ago in hub time is kept and listed: $kept', async ({ agoMs, kept }) => {
    // Taken in 1000 ms before the window's edge, then merged again at the edge.
    const bumpedAt = T0 + HUB_AHEAD_MS + 1000 - agoMs;
    await started({ seq: 2, tickets: [hubTicket({ uuid: 'tk-bumped', bumped_at: bumpedAt })] });
    expect(uuids(store.recall(store.hubNow(Date.now())))).toEqual(['tk-bumped']);
    await wait(1000);
    await hub.answer({ seq: 3, tickets: [hubTicket({ uuid: 'tk-other', seq: 3 })], hub_time: Date.now() + HUB_AHEAD_MS });
    const listed = uuids(store.recall(store.hubNow(Date.now())));
    expect(uuids(store.tickets).includes('tk-bumped')).toBe(kept);
    expect(listed).toEqual(kept ? ['tk-bumped'] : []);
  });
});

describe('arrivals', () => {
  test('tickets there at the start are no news; a new one chimes and is announced; more within 4000 ms are announced together', async () => {
    await started({ seq: 1, tickets: [hubTicket({ uuid: 'first' })] });
    await wait(100);
    expect(chimes()).toBe(0);
    expect(store.announcement).toBe('');

    await hub.answer({ seq: 2, tickets: [hubTicket({ uuid: 'one', seq: 2 })] });
    expect(chimes()).toBe(1);
    expect([...store.arrivals.fresh]).toEqual(['one']);
    await wait(50);
    expect(store.announcement).toBe('1 new ticket');

    await wait(950);
    await hub.answer({ seq: 4, tickets: [hubTicket({ uuid: 'two', seq: 3 }), hubTicket({ uuid: 'three', seq: 4 })] });
    expect(chimes()).toBe(2);
    await wait(2999);
    expect(store.announcement).toBe('1 new ticket');
    await wait(1);
    expect(store.announcement).toBe('');
    await wait(50);
    expect(store.announcement).toBe('2 new tickets');
  });

  test('an empty answer leaves the marks of the last arrivals', async () => {
    await started();
    await hub.answer({ seq: 2, tickets: [hubTicket({ uuid: 'one', seq: 2 })] });
    await hub.answer({ seq: 2 });
    expect([...store.arrivals.fresh]).toEqual(['one']);
  });

  test('a ticket brought back is not announced', async () => {
    const bumped = hubTicket({ uuid: 'back', seq: 2, bumped_at: T0 });
    hub.actions.kitchen_recall = () => ({ ...bumped, seq: 3, bumped_at: null });
    await started({ seq: 2, tickets: [hubTicket({ uuid: 'first' }), bumped] });
    await hub.answer({ seq: 3, tickets: [hubTicket({ uuid: 'first', seq: 3 })] });
    await store.bringBack(bumped);
    await hub.answer({ seq: 3, tickets: [{ ...bumped, seq: 3, bumped_at: null }] });
    await wait(5000);
    expect(uuids(store.active)).toEqual(['first', 'back']);
    expect(chimes()).toBe(0);
    expect(store.announcement).toBe('');
  });
});

describe('actions', () => {
  const readyLine = ticketLine({ line_uuid: 'l-ready', ready_at: T0 });

  test.each([
    { name: 'a dish not ready is marked ready', line: ticketLine({ line_uuid: 'l-1' }), sent: ['l-1', true] },
    { name: 'a ready dish is marked not ready', line: readyLine, sent: ['l-ready', false] },
    { name: 'a dish without a line uuid sends nothing', line: ticketLine({ line_uuid: null }), sent: null },
    { name: 'a dish taken off sends nothing', line: ticketLine({ voided_at: T0 }), sent: null },
  ])('$name', async ({ line, sent }) => {
    const ticket = hubTicket({ lines: [line] });
    hub.actions.kitchen_ready = () => ({ ...ticket, seq: 2 });
    await started({ seq: 1, tickets: [ticket] });
    const answered = await store.toggleLine(ticket, line);
    const calls = hub.callsOf('kitchen_ready');
    if (sent === null) {
      expect(answered).toBeNull();
      expect(calls).toEqual([]);
    } else {
      expect(calls).toEqual([{ session: staffSession(), ticketUuid: 'tk-1', lineUuids: [sent[0]], ready: sent[1] }]);
      expect(store.tickets[0].seq).toBe(2);
    }
  });

  test('a second tap while the first is in flight sends nothing; the ticket leaves working after the answer', async () => {
    const ticket = hubTicket();
    let finish: (value: unknown) => void = () => undefined;
    hub.actions.kitchen_ready = () => new Promise((done) => (finish = done));
    await started({ seq: 1, tickets: [ticket] });
    const first = store.toggleLine(ticket, ticket.lines[0]);
    expect([...store.working]).toEqual(['tk-1']);
    expect(await store.toggleLine(ticket, ticket.lines[0])).toBeNull();
    finish({ ...ticket, seq: 2 });
    await first;
    expect(hub.callsOf('kitchen_ready')).toHaveLength(1);
    expect(store.working.size).toBe(0);
  });

  test('a bump moves the ticket to the recall list, and bringing it back returns it', async () => {
    const ticket = hubTicket();
    const bumpedAt = T0 + HUB_AHEAD_MS;
    hub.actions.kitchen_bump = () => ({ ...ticket, seq: 2, bumped_at: bumpedAt });
    hub.actions.kitchen_recall = () => ({ ...ticket, seq: 3, bumped_at: null });
    await started({ seq: 1, tickets: [ticket] });
    await store.bump(ticket);
    expect(uuids(store.active)).toEqual([]);
    expect(uuids(store.recall(bumpedAt))).toEqual(['tk-1']);
    await store.bringBack(store.tickets[0]);
    expect(uuids(store.active)).toEqual(['tk-1']);
    expect(hub.callsOf('kitchen_bump')).toEqual([{ session: staffSession(), ticketUuid: 'tk-1' }]);
  });

  test('a failed action shows one error notice and leaves the ticket as it was', async () => {
    const ticket = hubTicket();
    hub.actions.kitchen_bump = () => {
      throw { code: 'kitchen_ticket_done', message: 'the store hub refused: that kitchen ticket is already done', detail: {} };
    };
    await started({ seq: 1, tickets: [ticket] });
    expect(await store.bump(ticket)).toBeNull();
    expect(appStore.notices.map((n) => [n.tone, n.text])).toEqual([['error', 'That ticket is already done.']]);
    expect(store.tickets).toEqual([ticket]);
    expect(store.working.size).toBe(0);
  });

  test('without a session nothing is sent', async () => {
    await started({ seq: 1, tickets: [hubTicket()] });
    appStore.session = null;
    expect(await store.bump(hubTicket())).toBeNull();
    expect(hub.callsOf('kitchen_bump')).toEqual([]);
  });

  test('an action answered after a new start is not merged', async () => {
    const ticket = hubTicket();
    let finish: (value: unknown) => void = () => undefined;
    hub.actions.kitchen_bump = () => new Promise((done) => (finish = done));
    await started({ seq: 1, tickets: [ticket] });
    const bump = store.bump(ticket);
    store.start(appStore.session!);
    finish({ ...ticket, seq: 2, bumped_at: T0 });
    expect(await bump).toBeNull();
    expect(store.tickets).toEqual([]);
  });
});
