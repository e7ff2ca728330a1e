// The kitchen screen's times in Chromium against the Release core and the branch's store hub on loopback (the
// driver's fake hub in hub mode, e2e/kitchen_hub.ts):
//   a dish tap, from the click to the frame that draws its check mark (through the bridge, the core and the hub);
//   a board answer of 80 tickets of 6 dishes, from the page's receipt of the answer to the frame that draws the
//   80th card (merging and drawing);
// and a few "tender_progress" calls through the same bridge. Prints each median as "figure <name> <ms> ms".
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchChromium } from '../e2e/browser';
import { kitchenHubTill, signInOn, tableFour, type KitchenHub } from '../e2e/kitchen_hub';
import { MANAGER } from '../e2e/restaurant_shop';

const TAPS = 40;
const WARM_UP_TAPS = 4;
const BOARDS = 8;
const WARM_UP_BOARDS = 1;
const BOARD_TICKETS = 80;
const BOARD_DISHES = 6;
const BRIDGE_CALLS = 40;

declare global {
  interface Window {
    // When each answer of kitchen_board reached the page, and how many tickets it held.
    boardAnswers: { at: number; tickets: number }[];
    benchDrawn(check: string, arg: string | number): Promise<number>;
  }
}

// Put into the page before its own scripts: notes the board's answers as the page's transport receives them,
// and waits for what a check names, then for the next animation frame, the one that draws it.
function benchProbe() {
  window.boardAnswers = [];
  const fetched = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const response = await fetched(input, init);
    const body = typeof init?.body === 'string' ? init.body : '';
    if (body.includes('|kitchen_board"')) {
      const text = await response.clone().text();
      const answer = JSON.parse(text) as { ok?: { tickets?: unknown[] } };
      window.boardAnswers.push({ at: performance.now(), tickets: answer.ok?.tickets?.length ?? -1 });
    }
    return response;
  };
  const checks: Record<string, (arg: string | number) => boolean> = {
    checked: (slot) =>
      document.querySelector(`li[data-slot="${slot}"] button[aria-pressed="true"] .check svg`) !== null,
    cards: (count) => document.querySelectorAll('[aria-label="Tickets"] > li').length === count,
  };
  window.benchDrawn = (check, arg) =>
    new Promise<number>((resolve, reject) => {
      const done = () => {
        observer.disconnect();
        clearTimeout(timer);
        requestAnimationFrame(() => resolve(performance.now()));
      };
      const observer = new MutationObserver(() => checks[check](arg) && done());
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error(`${check} ${arg} was not drawn`));
      }, 20000);
      observer.observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
      if (checks[check](arg)) done();
    });
}

let browser: Browser;
let hub: KitchenHub;
let page: Page;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function bridgeRoundTrip(): Promise<number> {
  return page.evaluate(async () => {
    const start = performance.now();
    await window.vorlekShell!.invoke('plugin:vorlek-pos|tender_progress', {
      totalCents: 123450,
      tenders: [{ method: 'cash', amount_cents: 200000, status: 'confirmed' }],
    });
    return performance.now() - start;
  });
}

/** Taps the first dish of the ticket: the time to its check mark when it becomes ready, then taps it back. */
async function tap(uuid: string): Promise<number> {
  const dish = page.locator(`li[data-slot="${uuid}"] button[aria-pressed]`).first();
  const ms = await dish.evaluate(async (button, slot) => {
    const drawn = window.benchDrawn('checked', slot);
    const start = performance.now();
    (button as HTMLButtonElement).click();
    return (await drawn) - start;
  }, uuid);
  await dish.click();
  await page.waitForFunction((slot) => !document.querySelector(`li[data-slot="${slot}"] button[aria-pressed="true"]`), uuid);
  return ms;
}

let boardRound = 0;

/**
 * Stores 80 tickets on the hub just after an empty answer, so that the page's next poll takes them in one answer;
 * the time from that answer to the frame with the 80th card. Bumps them all on the hub afterwards. Null when the
 * tickets came in more than one answer.
 */
async function board(): Promise<number | null> {
  boardRound++;
  const before = await page.evaluate(() => window.boardAnswers.length);
  await page.waitForFunction((n) => window.boardAnswers.length > n, before);
  const uuids = Array.from({ length: BOARD_TICKETS }, (_, i) => `b${boardRound}-${i}`);
  const seen = await page.evaluate(() => window.boardAnswers.length);
  const drawn = page.evaluate((count) => window.benchDrawn('cards', count), BOARD_TICKETS + 1);
  for (const [i, uuid] of uuids.entries()) {
    await hub.store(
      tableFour(uuid, {
        place: `Table ${i + 10}`,
        ticket_number: i + 10,
        lines: Array.from({ length: BOARD_DISHES }, (_, d) => ({ line_uuid: `${uuid}-${d}`, name: `Dish ${d + 1}`, quantity: '1' })),
      }),
    );
  }
  const end = await drawn;
  const answers = await page.evaluate((n) => window.boardAnswers.slice(n), seen);
  const full = answers.find((answer) => answer.tickets === BOARD_TICKETS);
  for (const uuid of uuids) await hub.act('bump', uuid, { staff_name: 'Cook' });
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Tickets"] > li').length === 1);
  return full ? end - full.at : null;
}

beforeAll(async () => {
  browser = await launchChromium();
  hub = await kitchenHubTill();
  // A context of its own rather than the tests' tillContext: its request routing would add a stop in the
  // test process to every bridge call.
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 }, reducedMotion: 'reduce' });
  await hub.loopback.install(context);
  await context.addInitScript(benchProbe);
  page = await context.newPage();
  await signInOn(page, hub.loopback, MANAGER);
  await page.locator('.board[aria-busy="false"]').waitFor();
  await hub.store(tableFour('tap'));
  await page.locator('li[data-slot="tap"]').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await hub?.loopback.stop();
});

test('kitchen screen', async () => {
  const taps: number[] = [];
  for (let i = 0; i < WARM_UP_TAPS + TAPS; i++) {
    const ms = await tap('tap');
    if (i >= WARM_UP_TAPS) taps.push(ms);
  }
  const boards: number[] = [];
  for (let i = 0; i < WARM_UP_BOARDS + BOARDS; i++) {
    const ms = await board();
    if (i >= WARM_UP_BOARDS && ms !== null) boards.push(ms);
  }
  const bridge: number[] = [];
  for (let i = 0; i < BRIDGE_CALLS; i++) bridge.push(await bridgeRoundTrip());
  const print = (name: string, values: number[]) => console.log(`figure ${name} ${median(values).toFixed(1)} ms`);
  print('kitchen_screen.tap_to_check_ms', taps);
  if (boards.length > 0) print('kitchen_screen.board_draw_ms', boards);
  else console.log('kitchen_screen: no board of 80 tickets came in one answer');
  print('bridge.roundtrip_ms', bridge);
});
