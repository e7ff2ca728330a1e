// The kitchen screen in Chromium against the real till core and the branch's store hub (kitchen_hub.ts): tickets
// the hub stores reach the board with the chime and the announcement, a dish tap and Done go through the core to
// the hub, Recall brings a ticket back unannounced, and the board recovers after the hub went away. The page's
// clock is Playwright's; the tests run in order on one page.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { signIn } from './loopback';
import { tillContext } from './loopback/till_context';
import { kitchenHubTill, signInOn, tableFour, type KitchenHub } from './kitchen_hub';
import { MANAGER } from './restaurant_shop';

declare global {
  interface Window {
    tones: number;
    liveChanges: string[];
  }
}

interface BoardLine {
  line_uuid: string;
  ready_at: number | null;
}

let browser: Browser;
let hub: KitchenHub;
let context: BrowserContext;
let page: Page;

const cards = () => page.getByRole('list', { name: 'Tickets' }).locator(':scope > li');
const card = (title: string) => cards().filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const live = () => page.locator('[aria-live="polite"].visually-hidden');
const tones = () => page.evaluate(() => window.tones);

/** The hub's copy of a ticket, read through the core as a screen would. */
async function onHub(uuid: string) {
  const session = await signIn(hub.loopback.driver, MANAGER);
  const board = await hub.loopback.driver.invoke<{ tickets: { uuid: string; bumped_at: number | null; lines: BoardLine[] }[] }>(
    'kitchen_board',
    { session, since: 0, waitSeconds: 0 },
  );
  return board.tickets.find((ticket) => ticket.uuid === uuid);
}

beforeAll(async () => {
  hub = await kitchenHubTill();
  browser = await launchChromium();
  context = await tillContext(browser, hub.loopback, { viewport: { width: 1366, height: 768 }, reducedMotion: 'reduce' });
  // Counts the tones played on the page's audio context.
  await context.addInitScript(() => {
    window.tones = 0;
    const create = AudioContext.prototype.createOscillator;
    AudioContext.prototype.createOscillator = function (this: AudioContext) {
      window.tones++;
      return create.call(this);
    };
  });
  page = await context.newPage();
  await page.clock.install();
  await signInOn(page, hub.loopback, MANAGER);
  await page.locator('.board[aria-busy="false"]').waitFor();
});

afterAll(async () => {
  await browser?.close();
  await hub?.loopback.stop();
});

describe('the kitchen screen on the store hub', () => {
  test('a ticket stored on the hub appears with the chime and "1 new ticket"', async () => {
    expect(await cards().count()).toBe(0);
    await hub.store(tableFour('t-1'));
    await card('4').waitFor();
    await expect.poll(() => live().textContent()).toBe('1 new ticket');
    expect(await tones()).toBe(2);
    expect(await card('4').getByRole('button').allTextContents()).toEqual(
      expect.arrayContaining([expect.stringContaining('Burger'), expect.stringContaining('Chips'), 'Done']),
    );
  });

  test('a tapped dish shows its check and is ready on the hub', async () => {
    const dish = card('4').getByRole('button', { name: '2 Burger' });
    await dish.click();
    await expect.poll(() => dish.getAttribute('aria-pressed')).toBe('true');
    expect(await dish.locator('.check svg').count()).toBe(1);
    const lines = (await onHub('t-1'))!.lines;
    expect(lines.map((line) => line.ready_at !== null)).toEqual([true, false]);
  });

  test('Done moves the card to Recall; "Bring back" returns it, unannounced', async () => {
    await card('4').getByRole('button', { name: 'Done' }).click();
    await expect.poll(() => cards().count()).toBe(0);
    expect((await onHub('t-1'))!.bumped_at).not.toBeNull();
    await page.getByRole('button', { name: 'Recall (1)' }).click();
    const dialog = page.getByRole('dialog', { name: 'Recall' });
    const row = dialog.getByRole('listitem').first();
    expect(await row.getAttribute('aria-label')).toBe('Table 4, ticket 7');
    await live().evaluate((region) => {
      window.liveChanges = [];
      new MutationObserver(() => window.liveChanges.push(region.textContent ?? '')).observe(region, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await row.getByRole('button', { name: 'Bring back' }).click();
    await dialog.waitFor({ state: 'detached' });
    await card('4').waitFor();
    expect((await onHub('t-1'))!.bumped_at).toBeNull();
    // Past the end of the arrivals' announcement window.
    await page.clock.fastForward(4500);
    expect(await page.evaluate(() => window.liveChanges)).toEqual([]);
    expect(await tones()).toBe(2);
  });

  test('a hub that refuses connections shows "Hub not reachable"; once it is back the board catches up', async () => {
    await hub.refuse();
    try {
      await page.locator('.problem', { hasText: 'Hub not reachable' }).waitFor();
      await hub.store(tableFour('t-2', { place: 'Table 9', ticket_number: 8 }));
    } finally {
      await hub.accept();
    }
    // The next try comes 3 s after the failure.
    await page.clock.fastForward(3000);
    await card('9').waitFor();
    expect(await page.locator('.problem').count()).toBe(0);
    expect(await cards().count()).toBe(2);
  });
});
