// @vitest-environment jsdom
// The waitlist panel's notice timer under fake timers: "Table ready" comes back 20 ms after its time with no
// other event, the timer follows the entries, and it goes with the panel.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { restaurantStore } from '../../lib/restaurant.svelte';
import { NOON, RestaurantTill } from '../../lib/restaurant.fixture';
import { waitingParty } from './bookings.fixture';
import type { WaitingList, WaitingParty } from './bookings';
import WaitlistPanel from './WaitlistPanel.svelte';

let till: RestaurantTill;
let shown: Record<string, unknown> | null = null;

function party(fields: Partial<WaitingParty>): WaitingParty {
  return waitingParty({ status: 'notified', added_at: NOON - 600000, ...fields });
}

function list(...entries: WaitingParty[]): WaitingList {
  return { entries, waiting: entries.length, waiting_covers: 0, seated: 0 };
}

function readyButtons(): boolean[] {
  return Array.from(document.querySelectorAll('button'))
    .filter((button) => button.textContent?.trim() === 'Table ready')
    .map((button) => button.disabled);
}

async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

beforeEach(() => {
  // The app store's own clock is not running here: only the panel's timer can bring the button back.
  vi.useFakeTimers({ now: NOON, toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  till = new RestaurantTill({});
  appStore.session = staffSession();
  appStore.now = NOON;
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  restaurantStore.waitlist = null;
  appStore.session = null;
  till.close();
  vi.useRealTimers();
});

function showPanel() {
  shown = mount(WaitlistPanel, { target: document.body, props: { canManage: true, onseat: () => undefined } });
  flushSync();
}

describe('the notice timer', () => {
  test('each button comes back 20 ms after its own time; an unsent notice keeps it held', async () => {
    restaurantStore.waitlist = list(
      party({ uuid: 'a', next_notice_at: NOON + 5000 }),
      party({ uuid: 'b', next_notice_at: NOON + 9000 }),
      party({ uuid: 'c', next_notice_at: NOON - 1, notice_waiting_to_send: true }),
    );
    showPanel();
    expect(readyButtons()).toEqual([true, true, true]);
    await advance(5019);
    expect(readyButtons()).toEqual([true, true, true]);
    await advance(1);
    expect(readyButtons()).toEqual([false, true, true]);
    await advance(3999);
    expect(readyButtons()).toEqual([false, true, true]);
    await advance(1);
    expect(readyButtons()).toEqual([false, false, true]);
  });

  test('new entries set the timer afresh, and the panel takes its timer with it', async () => {
    restaurantStore.waitlist = list(party({ uuid: 'a', next_notice_at: NOON + 5000 }));
    showPanel();
    restaurantStore.waitlist = list(party({ uuid: 'a', next_notice_at: NOON + 8000 }));
    flushSync();
    await advance(5020);
    expect(readyButtons()).toEqual([true]);
    await advance(3000);
    expect(readyButtons()).toEqual([false]);

    restaurantStore.waitlist = list(party({ uuid: 'a', next_notice_at: NOON + 20000 }));
    flushSync();
    expect(vi.getTimerCount()).toBe(1);
    unmount(shown!);
    shown = null;
    expect(vi.getTimerCount()).toBe(0);
  });
});
