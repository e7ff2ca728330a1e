// The bookings screen's times in Chromium against the Release core, on the browser tests' restaurant with 40
// tables and 400 bookings today. Each round times, in the page, to the frame that draws the result:
//   "Save arrival" for a whole party, to its tile reading "Here, not synced yet";
//   "Open bill" for a walk-in at a free table, to the new bill's order page;
// and a few "tender_progress" calls through the same bridge. Prints each median as "figure <name> <ms> ms".
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchChromium } from '../e2e/browser';
import type { Loopback } from '../e2e/loopback';
import { bookingsScenario } from '../e2e/bookings_shop';
import { MANAGER, nairobiDate, restaurantTill, signInOnFloor } from '../e2e/restaurant_shop';
import { bridgeRoundTrip, printFigure } from './figures';

const TABLES = 40;
const BOOKINGS = 400;
const ROUNDS = 20;
const WARM_UP_ROUNDS = 2;
const BRIDGE_CALLS_PER_ROUND = 5;
// Let the reloads an action sets off end before the next one, as a host's pace would.
const SETTLE_MS = 300;

interface CheckArgs {
  guest?: string;
  words?: string;
  title?: string;
}

// Put into the page before its own scripts: waits for what a check names to be in the page, then for the next
// animation frame, the one that draws it.
function benchProbe() {
  type Check = (args: CheckArgs) => boolean;
  const text = (element: Element | null | undefined) => element?.textContent?.trim() ?? null;
  const checks: Record<string, Check> = {
    words: ({ guest, words }) =>
      Array.from(document.querySelectorAll('[role="dialog"] li .lines')).some(
        (lines) => text(lines.firstElementChild)?.endsWith(` · ${guest}`) && text(lines.children[2]) === words,
      ),
    bill: ({ title }) => text(document.querySelector('section[aria-label="Bill"] h2')) === title,
  };
  const drawn = (check: () => boolean) =>
    new Promise<number>((resolve, reject) => {
      const observer = new MutationObserver(() => {
        if (!check()) return;
        observer.disconnect();
        clearTimeout(timer);
        requestAnimationFrame(() => resolve(performance.now()));
      });
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error(`the page did not draw it within 20 s; it shows: ${document.body.textContent?.slice(0, 600)}`));
      }, 20000);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    });
  let armed: Promise<number> | null = null;
  Object.defineProperty(window, 'bookingsBench', {
    value: {
      // Times from the next `type` event (its own time stamp) to the frame that draws what `check` names.
      arm(type: string, check: string, args: CheckArgs) {
        armed = new Promise<number>((resolve, reject) => {
          window.addEventListener(
            type,
            (event) => drawn(() => checks[check](args)).then((end) => resolve(end - event.timeStamp), reject),
            { capture: true, once: true },
          );
        });
      },
      armed: () => armed,
    },
  });
}

declare global {
  interface Window {
    bookingsBench: { arm(type: string, check: string, args: CheckArgs): void; armed(): Promise<number> };
  }
}

let browser: Browser;
let loopback: Loopback;
let page: Page;

function guestName(i: number): string {
  return `Guest ${String(i + 1).padStart(3, '0')}`;
}

function manyBookings() {
  const today = nairobiDate();
  return Array.from({ length: BOOKINGS }, (_, i) => {
    const minutes = 11 * 60 + (i % 48) * 15;
    return {
      uuid: `bench-res-${i}`,
      reference: `R-${i}`,
      status: 'confirmed',
      source: 'phone',
      local_date: today,
      local_time: `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`,
      party_size: 2 + (i % 5),
      guest_name: guestName(i),
      table_uuids: [`table-${1 + (i % TABLES)}`],
      deposit_paid_cents: i % 4 === 0 ? 100000 : 0,
      allergies: i % 7 === 0 ? 'nuts' : null,
    };
  });
}

async function timed(type: string, check: string, args: CheckArgs, act: () => Promise<void>): Promise<number> {
  await page.evaluate(({ type, check, args }) => window.bookingsBench.arm(type, check, args), { type, check, args });
  await act();
  return page.evaluate(() => window.bookingsBench.armed());
}

function screen() {
  return page.getByRole('dialog', { name: 'Reservations' });
}

async function saveArrival(i: number): Promise<number> {
  const guest = guestName(i);
  const tile = screen().getByRole('listitem').filter({ hasText: ` · ${guest}` });
  await tile.getByRole('button', { name: 'Arrived' }).click();
  const ms = await timed('click', 'words', { guest, words: 'Here, not synced yet' }, () =>
    screen().getByRole('button', { name: 'Save arrival' }).click(),
  );
  await page.waitForTimeout(SETTLE_MS);
  return ms;
}

async function walkInBill(table: string): Promise<number> {
  await screen().getByRole('button', { name: 'Walk-in' }).click();
  const walkIn = page.getByRole('dialog', { name: 'Walk-in' });
  await walkIn.getByRole('radio', { name: table, exact: true }).click();
  const ms = await timed('click', 'bill', { title: `Table ${table}` }, () =>
    walkIn.getByRole('button', { name: 'Open bill' }).click(),
  );
  await page.waitForTimeout(SETTLE_MS);
  return ms;
}

beforeAll(async () => {
  browser = await launchChromium();
  const scenario = bookingsScenario('127.0.0.1:1', manyBookings(), []);
  const entities = scenario.branch!.entities!;
  entities.dining_table = entities.dining_table.filter((table) => table.floor_plan_uuid === 'plan-hall').slice(0, TABLES);
  entities.floor_plan = entities.floor_plan.filter((plan) => plan.uuid === 'plan-hall');
  // Nothing is sent to the kitchen here, so the Grill's printer is never reached.
  loopback = await restaurantTill('127.0.0.1:1', scenario);
  // A context of its own rather than the tests' tillContext: its request routing would add a stop in the
  // test process to every bridge call.
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  await loopback.install(context);
  await context.addInitScript(benchProbe);
  page = await context.newPage();
  await signInOnFloor(page, loopback, MANAGER);
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

test('bookings screen', async () => {
  const figures = { arrival: [] as number[], walkIn: [] as number[], bridge: [] as number[] };
  for (let round = 0; round < WARM_UP_ROUNDS + ROUNDS; round++) {
    await page.getByRole('button', { name: /^Reservations/ }).click();
    await screen().getByRole('listitem').first().waitFor();
    const arrivalMs = await saveArrival(round * 17);
    const walkInMs = await walkInBill(`T${round + 1}`);
    await page.getByRole('button', { name: 'Floor', exact: true }).click();
    await page.getByRole('region', { name: 'Floor plan' }).locator('.table-tile').first().waitFor();
    await page.waitForTimeout(SETTLE_MS);
    const bridgeMs: number[] = [];
    for (let i = 0; i < BRIDGE_CALLS_PER_ROUND; i++) bridgeMs.push(await bridgeRoundTrip(page));
    if (round < WARM_UP_ROUNDS) continue;
    figures.arrival.push(arrivalMs);
    figures.walkIn.push(walkInMs);
    figures.bridge.push(...bridgeMs);
  }
  printFigure('bookings_screen.save_arrival_ms', figures.arrival);
  printFigure('bookings_screen.walk_in_open_bill_ms', figures.walkIn);
  printFigure('bridge.roundtrip_ms', figures.bridge);
});
