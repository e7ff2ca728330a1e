// @vitest-environment jsdom
// The kitchen screen on a scripted till: the heading and the cards as the board answers them, dishes and Done,
// the recall list, the till settings with a manager's approval, the status line and the start and stop.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { localPreferences, screenSettings, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { kitchenScreenStore, type KitchenBoardView } from '../../lib/kitchenScreenStore.svelte';
import { boardView, hubTicket, ticketLine } from '../../lib/kitchenTickets.fixture';
import { ScriptedTill } from '../scriptedTill.fixture';
import KitchenScreen from './KitchenScreen.svelte';

// 2026-12-18 11:00 in Nairobi.
const NOW = Date.UTC(2026, 11, 18, 8, 0, 0);
const MIN = 60_000;
const GRILL = { uuid: 'st-grill', name: 'Grill' };
const BAR = { uuid: 'st-bar', name: 'Bar' };

const manager: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.pos.devices.manage',
  approved_at: NOW,
};

let till: ScriptedTill;
let boards: { args: Record<string, unknown>; answer: (view: KitchenBoardView) => void }[];
let shown: Record<string, unknown> | null = null;

async function settle(): Promise<void> {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

/** Shows the screen and answers its first board call; the next calls wait. */
async function showBoard(fields: Partial<KitchenBoardView> = {}): Promise<void> {
  shown = mount(KitchenScreen, { target: document.body });
  await settle();
  await answerBoard(fields);
}

async function answerBoard(fields: Partial<KitchenBoardView> = {}): Promise<void> {
  const call = boards.shift();
  if (call === undefined) throw new Error('no board call is waiting');
  call.answer(boardView({ hub_time: Date.now(), ...fields }));
  await settle();
}

function text(element: Element | null | undefined): string {
  return element?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
}

function cards(): HTMLElement[] {
  return Array.from(document.querySelectorAll<HTMLElement>('[aria-label="Tickets"] article'));
}

function card(title: string): HTMLElement {
  const found = cards().find((c) => text(c.querySelector('h2')) === title);
  if (!found) throw new Error(`no card ${title}; there are ${cards().map((c) => text(c.querySelector('h2')))}`);
  return found;
}

function button(name: string, within: ParentNode = document): HTMLButtonElement {
  const found = Array.from(within.querySelectorAll('button')).find(
    (b) => text(b) === name || b.getAttribute('aria-label') === name,
  );
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function press(name: string, within: ParentNode = document): Promise<void> {
  button(name, within).click();
  await settle();
}

function doneButtons(): HTMLButtonElement[] {
  return cards().map((c) => c.querySelector<HTMLButtonElement>('.done')!);
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  vi.stubGlobal('matchMedia', (query: string) => ({ matches: query.includes('reduce'), media: query }));
  Element.prototype.getAnimations ??= () => [];
  // jsdom cannot animate: each animation ends at once.
  Element.prototype.animate ??= function () {
    const animation = { onfinish: null as (() => void) | null, currentTime: 0, cancel() {}, finish() {} };
    queueMicrotask(() => animation.onfinish?.());
    return animation as unknown as Animation;
  };
  boards = [];
  till = new ScriptedTill({
    kitchen_board: (args: Record<string, unknown>) => new Promise((answer) => boards.push({ args, answer })),
    sign_out: null,
    printers: [],
    discover_printers: [],
    hub_status: { runs_here: false, address: null, reachable: false, source: null, fingerprint_known: false },
  });
  appStore.useSettings(screenSettings({ capabilities: ['tables'], kitchen_screen_stations: [GRILL] }));
  appStore.applyPreferences(localPreferences());
  appStore.session = staffSession();
  appStore.now = NOW;
  appStore.notices = [];
});

afterEach(() => {
  approvalsStore.manager?.resolve(null);
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  appStore.session = null;
  appStore.useSettings(null);
  appStore.preferences = null;
  till.close();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('the heading and the cards', () => {
  test.each([
    { name: 'two stations', stations: [GRILL, BAR], heading: 'Grill · Bar', meta: 'Bar · Akinyi' },
    { name: 'one station', stations: [GRILL], heading: 'Grill', meta: 'Akinyi' },
    { name: 'no station', stations: [], heading: 'Kitchen', meta: 'Akinyi' },
  ])('$name: the heading reads "$heading" and a card\'s meta line "$meta"', async ({ stations, heading, meta }) => {
    await showBoard({ stations, tickets: [hubTicket({ station_name: 'Bar' })] });
    expect(text(document.querySelector('h1'))).toBe(heading);
    expect(text(card('4').querySelector('.meta'))).toBe(meta);
  });

  test('the heading starts from the screen settings\' stations, before the hub answers', async () => {
    appStore.useSettings(screenSettings({ capabilities: ['tables'], kitchen_screen_stations: [GRILL, BAR] }));
    shown = mount(KitchenScreen, { target: document.body });
    await settle();
    expect(text(document.querySelector('h1'))).toBe('Grill · Bar');
    expect(document.querySelector('.board')?.getAttribute('aria-busy')).toBe('true');
    expect(document.body.textContent).not.toContain('No tickets');
    await answerBoard();
    expect(document.querySelector('.board')?.getAttribute('aria-busy')).toBe('false');
    expect(text(document.querySelector('.empty'))).toBe('No tickets');
  });

  test('places become titles, a kind goes to the meta line, long titles take the smaller size', async () => {
    await showBoard({
      tickets: [
        hubTicket({ uuid: 'a', place: 'Table 4', sent_at: 1 }),
        hubTicket({ uuid: 'b', place: 'Takeaway: Order 7', sent_at: 2, covers: 1 }),
        hubTicket({ uuid: 'c', place: 'Bar counter', sent_at: 3, course: 2, covers: 4 }),
      ],
    });
    expect(cards().map((c) => text(c.querySelector('h2')))).toEqual(['4', 'Order 7', 'Bar counter']);
    expect(text(card('Order 7').querySelector('.meta'))).toBe('Takeaway · Akinyi · 1 guest');
    expect(text(card('Bar counter').querySelector('.meta'))).toBe('Course 2 · Akinyi · 4 guests');
    expect(cards().map((c) => c.querySelector('h2')!.classList.contains('long'))).toEqual([false, false, true]);
  });

  test('a ticket unready for 15 minutes is late: its age, its border and the summary say so; a ready one is not', async () => {
    await showBoard({
      tickets: [
        hubTicket({ uuid: 'a', place: 'Table 1', received_at: NOW - 15 * MIN + 1000, sent_at: 1 }),
        hubTicket({ uuid: 'b', place: 'Table 2', received_at: NOW - 30 * MIN, ready_at: NOW, sent_at: 2 }),
        hubTicket({ uuid: 'c', place: 'Table 3', received_at: NOW - 30_000, sent_at: 3 }),
      ],
    });
    expect(cards().map((c) => text(c.querySelector('.age')))).toEqual(['14 min', '30 min', 'Just now']);
    expect(text(document.querySelector('.summary'))).toBe('3 tickets');
    appStore.now = NOW + 1000;
    flushSync();
    expect(text(card('1').querySelector('.age'))).toBe('Late 15 min');
    expect(cards().map((c) => c.classList.contains('late'))).toEqual([true, false, false]);
    expect(text(document.querySelector('.summary'))).toBe('3 tickets · 1 late');
    expect(card('1').getAttribute('aria-label')).toBe('Table 1, ticket 12, Order, late, 15 min');
  });

  test('ages count in hub time', async () => {
    await showBoard({ tickets: [hubTicket({ received_at: NOW })], hub_time: NOW + 20 * MIN });
    expect(text(card('4').querySelector('.age'))).toBe('Late 20 min');
  });

  test('a VOID shows its reason, struck dishes that cannot be tapped, no age and "OK"', async () => {
    await showBoard({
      tickets: [
        hubTicket({
          kind: 'void',
          void_reason: 'Guest left',
          received_at: NOW - 40 * MIN,
          lines: [ticketLine({ line_uuid: 'l-1', name: 'Burger' })],
        }),
      ],
    });
    const voided = card('VOID · 4');
    expect(voided.classList.contains('void')).toBe(true);
    expect(voided.classList.contains('late')).toBe(false);
    expect(voided.querySelector('.age')).toBeNull();
    expect(text(voided.querySelector('.reason'))).toBe('Guest left');
    const dish = voided.querySelector<HTMLButtonElement>('.dish')!;
    expect([dish.disabled, dish.classList.contains('struck'), dish.hasAttribute('aria-pressed')]).toEqual([true, true, false]);
    expect(text(voided.querySelector('.done'))).toBe('OK');
  });

  test('alerts, options, seats, notes and dishes taken off show on the card', async () => {
    await showBoard({
      tickets: [
        hubTicket({
          alerts: ['Allergy: nuts'],
          lines: [
            ticketLine({ line_uuid: 'l-1', quantity: '1', name: 'Steak', modifiers_text: 'Medium\nNo salt', seat: 2, note: 'Birthday' }),
            ticketLine({ line_uuid: 'l-2', quantity: '2', name: 'Chips', voided_at: NOW }),
          ],
        }),
      ],
    });
    const shownCard = card('4');
    expect(text(shownCard.querySelector('.alert'))).toBe('Allergy: nuts');
    const [steak, chips] = Array.from(shownCard.querySelectorAll<HTMLButtonElement>('.dish'));
    expect(Array.from(steak.querySelectorAll('.qty, .name, .option, .note'), text)).toEqual([
      '1',
      'Steak',
      'Medium',
      'No salt',
      'Seat 2',
      'Birthday',
    ]);
    expect(steak.getAttribute('aria-label')).toBe('1 Steak, Medium, No salt, Seat 2, Note: Birthday');
    expect(text(chips)).toBe('2 Chips Taken off');
    expect([chips.disabled, chips.classList.contains('struck'), chips.hasAttribute('aria-pressed')]).toEqual([true, true, false]);
  });

  test('a dish\'s name, options and note that look like markup show as text', async () => {
    const markup = '<img src=x onerror="window.injected=1"> & \'<b>';
    await showBoard({
      tickets: [
        hubTicket({
          lines: [ticketLine({ line_uuid: 'l-1', quantity: '<i>2', name: markup, modifiers_text: markup, note: markup })],
        }),
      ],
    });
    const dish = card('4').querySelector<HTMLButtonElement>('.dish')!;
    expect(dish.querySelectorAll('img, b, i')).toHaveLength(0);
    expect(Array.from(dish.querySelectorAll('.qty, .name, .option, .note'), (e) => e.textContent)).toEqual([
      '<i>2',
      markup,
      markup,
      markup,
    ]);
  });
});

describe('dishes and Done', () => {
  const three = () => [
    hubTicket({ uuid: 'a', place: 'Table 1', sent_at: 1 }),
    hubTicket({ uuid: 'b', place: 'Table 2', sent_at: 2 }),
    hubTicket({ uuid: 'c', place: 'Table 3', sent_at: 3 }),
  ];

  function bumpsAnswered() {
    till.answers.kitchen_bump = (args: Record<string, unknown>) =>
      hubTicket({ uuid: String(args.ticketUuid), seq: 5, bumped_at: NOW, place: 'Table 9' });
  }

  test('a tap on a dish marks it ready, and it shows its check on the same button, which keeps the focus', async () => {
    till.answers.kitchen_ready = () =>
      hubTicket({ seq: 2, lines: [ticketLine({ line_uuid: 'tk-1-l1', ready_at: NOW })] });
    await showBoard({ tickets: [hubTicket()] });
    const dish = () => card('4').querySelector<HTMLButtonElement>('.dish')!;
    const tapped = dish();
    expect(tapped.getAttribute('aria-pressed')).toBe('false');
    tapped.focus();
    tapped.click();
    await settle();
    expect(till.argsOf('kitchen_ready')).toEqual({ session: staffSession(), ticketUuid: 'tk-1', lineUuids: ['tk-1-l1'], ready: true });
    expect(dish()).toBe(tapped);
    expect(document.activeElement).toBe(tapped);
    expect(tapped.getAttribute('aria-pressed')).toBe('true');
    expect(tapped.querySelector('.check svg')).not.toBeNull();
    expect(tapped.classList.contains('struck')).toBe(true);
  });

  test('Done twice at once bumps one ticket, and the focus moves to the next card\'s Done', async () => {
    bumpsAnswered();
    await showBoard({ tickets: three() });
    const [first] = doneButtons();
    first.click();
    first.click();
    await settle();
    expect(till.commands().filter((c) => c === 'kitchen_bump')).toHaveLength(1);
    expect(cards().map((c) => text(c.querySelector('h2')))).toEqual(['2', '3']);
    expect(document.activeElement).toBe(doneButtons()[0]);
  });

  test('while a done card moves out, the other cards\' Done waits for it', async () => {
    bumpsAnswered();
    vi.stubGlobal('matchMedia', (query: string) => ({ matches: false, media: query }));
    const held: { onfinish: (() => void) | null }[] = [];
    const animate = vi.spyOn(Element.prototype, 'animate').mockImplementation(() => {
      const animation = { onfinish: null, currentTime: 0, cancel() {}, finish() {} };
      held.push(animation);
      return animation as unknown as Animation;
    });
    try {
      await showBoard({ tickets: three() });
      doneButtons()[0].click();
      await settle();
      const waiting = () => doneButtons().slice(1).map((b) => b.getAttribute('aria-disabled'));
      // The first animation only holds the start; the motion itself starts when it ends.
      for (let i = 0; i < 3 && !waiting().includes('true'); i++) {
        held.shift()?.onfinish?.();
        await settle();
      }
      expect(waiting()).toEqual(['true', 'true']);
      while (held.length > 0) {
        held.shift()?.onfinish?.();
        await settle();
      }
      expect(cards()).toHaveLength(2);
      expect(waiting()).toEqual([null]);
    } finally {
      animate.mockRestore();
    }
  });

  test('a Done within 500 ms of the last one is ignored; after that it bumps', async () => {
    bumpsAnswered();
    await showBoard({ tickets: three() });
    doneButtons()[0].click();
    await settle();
    await vi.advanceTimersByTimeAsync(400);
    doneButtons()[0].click();
    await settle();
    expect(till.commands().filter((c) => c === 'kitchen_bump')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(100);
    doneButtons()[0].click();
    await settle();
    expect(till.commands().filter((c) => c === 'kitchen_bump')).toHaveLength(2);
  });

  test('after the last card the focus lands on the heading', async () => {
    bumpsAnswered();
    await showBoard({ tickets: three() });
    doneButtons()[2].click();
    await settle();
    expect(document.activeElement).toBe(document.querySelector('h1'));
  });

  test('a failed bump shows a notice, keeps the card and the focus', async () => {
    till.answers.kitchen_bump = () => {
      throw { code: 'hub_unreachable', message: 'the store hub cannot be reached', detail: {} };
    };
    await showBoard({ tickets: three() });
    const [first] = doneButtons();
    first.focus();
    first.click();
    await settle();
    expect(cards()).toHaveLength(3);
    expect(document.activeElement).toBe(first);
    expect(appStore.notices.map((n) => n.text)).toEqual(['Hub not reachable']);
  });
});

describe('the recall list', () => {
  const bumped = (uuid: string, place: string, minutesAgo: number) =>
    hubTicket({ uuid, place, bumped_at: NOW - minutesAgo * MIN, updated_by_staff_name: 'Wanjiru' });

  test('the button counts the tickets done within 2 hours; the list brings one back and closes', async () => {
    till.answers.kitchen_recall = () => hubTicket({ uuid: 'r-2', seq: 9, place: 'Takeaway: Order 7' });
    await showBoard();
    expect(text(button('Recall'))).toBe('Recall');
    // An empty answer is followed by a pause.
    await vi.advanceTimersByTimeAsync(1000);
    await answerBoard({
      seq: 2,
      tickets: [
        bumped('r-1', 'Table 4', 30),
        bumped('r-2', 'Takeaway: Order 7', 5),
        bumped('r-3', 'Bar counter', 90),
        bumped('r-old', 'Table 8', 121),
      ],
    });
    await press('Recall (3)');
    const dialog = document.querySelector('[role="dialog"]')!;
    const rows = Array.from(dialog.querySelectorAll('li'));
    expect(rows.map((row) => text(row.querySelector('.place')))).toEqual(['Takeaway · Order 7', '4', 'Bar counter']);
    expect(text(rows[0].querySelector('.meta'))).toBe('Done 10:55 · Wanjiru');
    expect(rows[0].getAttribute('aria-label')).toBe('Takeaway: Order 7, ticket 12');
    await press('Bring back', rows[0]);
    expect(till.argsOf('kitchen_recall')).toEqual({ session: staffSession(), ticketUuid: 'r-2' });
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(cards().map((c) => text(c.querySelector('h2')))).toEqual(['Order 7']);
    expect(text(button('Recall (2)'))).toBe('Recall (2)');
  });

  test('with nothing done it says "No tickets"', async () => {
    await showBoard({ tickets: [hubTicket()] });
    await press('Recall');
    expect(text(document.querySelector('[role="dialog"] .empty'))).toBe('No tickets');
  });
});

describe('the header', () => {
  test('a staff member who may manage devices opens the settings at once', async () => {
    appStore.session = staffSession({ permissions: ['tenant.pos.devices.manage'] });
    await showBoard();
    await press('Settings');
    expect(approvalsStore.manager).toBeNull();
    expect(text(document.querySelector('[role="dialog"] h2'))).toBe('Settings');
  });

  test('anyone else is asked for a manager with "Open the till settings.", and the settings keep the approval', async () => {
    till.answers.save_local_preferences = localPreferences({ theme: 'dark' });
    await showBoard();
    await press('Settings');
    expect(approvalsStore.manager?.permission).toBe('tenant.pos.devices.manage');
    expect(approvalsStore.manager?.reason).toBe('Open the till settings.');
    approvalsStore.manager!.resolve(manager);
    await settle();
    const dialog = document.querySelector('[role="dialog"]')!;
    await press('Display', dialog);
    await press('Dark', dialog);
    expect(till.argsOf('save_local_preferences')?.approval).toEqual(manager);
    await press('Close', dialog);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('no approval, no settings', async () => {
    await showBoard();
    await press('Settings');
    approvalsStore.manager!.resolve(null);
    await settle();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('the loop\'s problem shows in the status line, and arrivals in the live region', async () => {
    await showBoard({ tickets: [hubTicket({ uuid: 'a', received_at: NOW })] });
    boards.shift()!.answer(
      boardView({ seq: 2, tickets: [hubTicket({ uuid: 'b', seq: 2, received_at: NOW })], hub_time: Date.now() }),
    );
    await vi.advanceTimersByTimeAsync(50);
    flushSync();
    expect(text(document.querySelector('[aria-live="polite"]'))).toBe('1 new ticket');
    const pending = boards.length;
    expect(pending).toBe(1);
    till.answers.kitchen_board = () => {
      throw { code: 'hub_unreachable', message: 'the store hub cannot be reached', detail: {} };
    };
    boards.shift()!.answer(boardView({ seq: 2, hub_time: Date.now() }));
    await vi.advanceTimersByTimeAsync(1000);
    flushSync();
    expect(text(document.querySelector('.status'))).toBe('2 tickets Hub not reachable');
    expect(document.querySelector('.problem svg')).not.toBeNull();
  });

  test('Sign out signs out and stops the board; a new sign-in starts it afresh', async () => {
    await showBoard({ seq: 4, tickets: [hubTicket()] });
    await press('Sign out');
    expect(till.commands()).toContain('sign_out');
    expect(appStore.session).toBeNull();
    const stopped = kitchenScreenStore.generation;
    appStore.session = staffSession({ session_uuid: 'sess-2' });
    await settle();
    expect(kitchenScreenStore.generation).toBeGreaterThan(stopped);
    expect(till.argsOf('kitchen_board')).toMatchObject({ since: 0, waitSeconds: 0, session: { session_uuid: 'sess-2' } });
    expect(cards()).toEqual([]);
  });

  test('removing the screen stops the board', async () => {
    await showBoard({ tickets: [hubTicket()] });
    const running = kitchenScreenStore.generation;
    unmount(shown!);
    shown = null;
    expect(kitchenScreenStore.generation).toBeGreaterThan(running);
  });
});

