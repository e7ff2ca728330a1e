// The kitchen screen in Chromium on a scripted store hub in the page (e2e/pages/kitchen_screen.ts): the
// board's columns, title sizes and borders as drawn, cards scrolled out of view and the edge buttons, dishes,
// Done with the focus after it, the recall list, arrivals in the live region and the till settings behind a
// manager's approval.
import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { HubTicket } from '../src/lib/kitchenScreenStore.svelte';
import { hubTicket, ticketLine } from '../src/lib/kitchenTickets.fixture';
import { launchChromium } from './browser';
import { servePage, type PageServer } from './page_server';
import type { ShowOptions } from './pages/kitchen_screen';

declare global {
  interface Window {
    tones: number;
    liveChanges: string[];
  }
}

const MIN = 60_000;
const GRILL = { uuid: 'st-grill', name: 'Grill' };
const BAR = { uuid: 'st-bar', name: 'Bar' };

let server: PageServer | undefined;
let browser: Browser;
let address: string;
let context: BrowserContext | null = null;
let page: Page;

beforeAll(async () => {
  server = await servePage('kitchen_screen');
  address = server.address;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
});

/** A ticket received `minutesAgo` before the page's clock at the time it is put on the hub. */
function ticket(uuid: string, fields: Partial<HubTicket> & { minutesAgo?: number; dishes?: number } = {}): HubTicket {
  const { minutesAgo = 1, dishes = 1, ...rest } = fields;
  const at = Date.now() - minutesAgo * MIN;
  return hubTicket({
    uuid,
    seq: 0,
    ticket_number: 7,
    place: `Table ${uuid}`,
    sent_at: at,
    received_at: at,
    lines: Array.from({ length: dishes }, (_, i) => ticketLine({ line_uuid: `${uuid}-l${i}`, name: `Dish ${i + 1}` })),
    delivered_at: Date.now(),
    updated_at: at,
    ...rest,
  });
}

interface Opened {
  tickets?: HubTicket[];
  stations?: ShowOptions['stations'];
  permissions?: string[];
  width?: number;
  height?: number;
  viewport?: number;
}

/** The screen in a box of its own on a window `viewport` px wide, with the tickets on the hub before it starts. */
async function open(options: Opened = {}): Promise<void> {
  const width = options.width ?? 1300;
  const height = options.height ?? 760;
  context = await browser.newContext({
    reducedMotion: 'reduce',
    viewport: { width: options.viewport ?? Math.max(width, 1300), height: Math.max(height, 800) },
  });
  await context.route('**/*', (route) =>
    route.request().url().startsWith('http://127.0.0.1:') ? route.continue() : route.abort(),
  );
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
  await page.goto(address);
  await page.waitForFunction(() => window.kitchen !== undefined);
  await page.evaluate(
    ({ tickets, show }) => {
      for (const t of tickets) window.kitchen.put(t);
      window.kitchen.show(show);
    },
    {
      tickets: options.tickets ?? [],
      show: { stations: options.stations ?? [GRILL], permissions: options.permissions, width, height },
    },
  );
  await page.locator('.board[aria-busy="false"]').waitFor();
}

/** Sizes the box so that the board itself is `width` px wide. */
async function boardOf(width: number): Promise<void> {
  const [box, board] = await page.evaluate(() => [
    document.getElementById('app')!.clientWidth,
    document.querySelector<HTMLElement>('.board')!.clientWidth,
  ]);
  await page.evaluate(([w, h]) => window.kitchen.resize(w, h), [width + box - board, 760]);
  await page.waitForFunction((w) => document.querySelector<HTMLElement>('.board')!.clientWidth === w, width);
}

const cards = () => page.getByRole('list', { name: 'Tickets' }).locator(':scope > li');
const card = (title: string) => cards().filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const commands = (name: string) =>
  page.evaluate((n) => window.kitchen.calls.filter((c) => c.command === n).map((c) => c.args), name);

function style(locator: Locator, property: string): Promise<string> {
  return locator.evaluate((e, p) => getComputedStyle(e).getPropertyValue(p), property);
}

async function focusedSlot(): Promise<string | null> {
  return page.evaluate(() => {
    const active = document.activeElement;
    if (active?.tagName === 'H1') return 'heading';
    return active?.closest<HTMLElement>('li[data-slot]')?.dataset.slot ?? null;
  });
}

describe('the board as drawn', () => {
  test.each([
    { board: 1000, width: 296, columns: 3 },
    { board: 1700, width: 394, columns: 4 },
    { board: 300, width: 212, columns: 1 },
  ])('a board $board px wide lays the cards out in columns of $width px, $columns to a page', async ({ board, width, columns }) => {
    await open({ viewport: 1800, tickets: Array.from({ length: 6 }, (_, i) => ticket(`${i + 1}`, { dishes: 5 })) });
    await boardOf(board);
    // The board's observer lays the columns out after the resize: read until it has.
    const columnsDrawn = () =>
      page.locator('.rail').evaluate((rail, n) => {
        const railLeft = rail.getBoundingClientRect().left;
        const slots = [...rail.children].map((s) => s.getBoundingClientRect());
        return {
          widths: [...new Set(slots.map((s) => s.width))],
          lefts: slots.slice(0, n).map((s) => s.left - railLeft),
        };
      }, columns);
    await expect
      .poll(columnsDrawn)
      .toEqual({ widths: [width], lefts: Array.from({ length: columns }, (_, i) => i * (width + 12)) });
  });

  test.each([
    { viewport: 1366, short: '30px', long: '24px' },
    { viewport: 1700, short: '36px', long: '30px' },
  ])('on a window $viewport px wide a title takes $short, "Bar counter" the smaller $long', async ({ viewport, short, long }) => {
    await open({
      viewport,
      width: viewport,
      tickets: [ticket('4', { place: 'Table 4' }), ticket('b', { place: 'Bar counter' })],
    });
    expect(await style(card('4').locator('h2'), 'font-size')).toBe(short);
    expect(await style(card('Bar counter').locator('h2'), 'font-size')).toBe(long);
  });

  test('two stations head the screen and name themselves on the cards; late and VOID cards take heavy borders', async () => {
    await open({
      stations: [GRILL, BAR],
      tickets: [
        ticket('1', { minutesAgo: 3 }),
        ticket('2', { minutesAgo: 15, station_name: BAR.name }),
        ticket('3', { minutesAgo: 40, kind: 'void', void_reason: 'Guest left' }),
      ],
    });
    await expect.poll(() => page.locator('h1').textContent()).toBe('Grill · Bar');
    expect(await card('1').locator('.meta').textContent()).toBe('Grill · Akinyi');
    expect(await card('2').locator('.meta').textContent()).toBe('Bar · Akinyi');
    expect((await card('2').locator('.age').textContent())?.trim()).toBe('Late 15 min');
    expect((await page.locator('.summary').textContent())?.trim()).toBe('3 tickets · 1 late');
    const border = async (title: string) => {
      const article = card(title).locator('article');
      return [await style(article, 'border-top-width'), await style(article, 'border-top-style')];
    };
    expect(await border('1')).toEqual(['1px', 'solid']);
    expect(await border('2')).toEqual(['3px', 'solid']);
    expect(await border('VOID · 3')).toEqual(['3px', 'dashed']);
    const voidDish = card('VOID · 3').getByRole('button', { name: '2 Dish 1' });
    expect(await voidDish.isDisabled()).toBe(true);
    expect(await card('VOID · 3').getByRole('button', { name: 'OK' }).count()).toBe(1);
    // The height a card holds before it is drawn is the drawn one, give or take a heavy border.
    const estimates = await cards().evaluateAll((slots) =>
      slots.map((slot) => {
        const probe = document.createElement('div');
        probe.style.height = slot.style.getPropertyValue('--card-height');
        slot.parentElement!.append(probe);
        const off = Math.abs(probe.getBoundingClientRect().height - slot.getBoundingClientRect().height);
        probe.remove();
        return off;
      }),
    );
    expect(estimates.every((off) => off <= 6)).toBe(true);
  });
});

describe('cards out of view', () => {
  test('five cards out to the left, two of them late, show "+5" and "2 late" dark, spoken "5 earlier, 2 late"', async () => {
    const late = new Set(['1', '3']);
    await open({
      // All older than 15 minutes, in order; those with a ready time are not late.
      tickets: Array.from({ length: 8 }, (_, i) =>
        ticket(`${i + 1}`, { dishes: 5, minutesAgo: 30 - i, ready_at: late.has(`${i + 1}`) ? null : Date.now() }),
      ),
    });
    await boardOf(1000);
    const lefts = await cards().evaluateAll((slots) => slots.map((s) => Math.round(s.getBoundingClientRect().left)));
    expect(new Set(lefts).size).toBe(8);

    const later = page.getByRole('button', { name: /more/ });
    // Counted a frame after the board's observer has laid out the narrower board.
    await expect.poll(async () => (await later.textContent())?.replace(/\s+/g, ' ').trim()).toBe('+5 more');
    await later.click();
    await later.click();
    const earlier = page.getByRole('button', { name: '5 earlier, 2 late' });
    await earlier.waitFor();
    expect((await earlier.textContent())?.replace(/\s+/g, ' ').trim()).toBe('+5 2 late');
    expect(await style(earlier, 'background-color')).toBe('rgb(14, 15, 12)');
    expect(await style(earlier, 'color')).toBe('rgb(255, 255, 255)');
    expect(await later.count()).toBe(0);

    await earlier.click();
    await page.getByRole('button', { name: '2 earlier, 1 late' }).waitFor();
    await page.getByRole('button', { name: /more/ }).waitFor();
  });
});

describe('dishes and Done', () => {
  test('a tapped dish shows its check, struck through in the body colour', async () => {
    await open({ tickets: [ticket('4', { dishes: 2 })] });
    const dish = card('4').getByRole('button', { name: '2 Dish 1' });
    expect(await dish.getAttribute('aria-pressed')).toBe('false');
    await dish.click();
    await expect.poll(() => dish.getAttribute('aria-pressed')).toBe('true');
    expect(await dish.locator('.check svg').count()).toBe(1);
    expect(await style(dish.locator('.name'), 'background-image')).toContain('linear-gradient');
    expect(await style(dish, 'color')).toBe('rgb(69, 71, 69)');
    expect(await commands('kitchen_ready')).toEqual([
      expect.objectContaining({ ticketUuid: '4', lineUuids: ['4-l0'], ready: true }),
    ]);
  });

  test('Done twice within 500 ms bumps one ticket; the focus goes to the next Done, after the last to the heading', async () => {
    await open({ tickets: [ticket('1', { minutesAgo: 3 }), ticket('2', { minutesAgo: 2 }), ticket('3', { minutesAgo: 1 })] });
    await card('1').getByRole('button', { name: 'Done' }).dblclick();
    await expect.poll(() => cards().count()).toBe(2);
    expect(await commands('kitchen_bump')).toHaveLength(1);
    await expect.poll(focusedSlot).toBe('2');
    await page.waitForTimeout(500);
    await card('3').getByRole('button', { name: 'Done' }).click();
    await expect.poll(focusedSlot).toBe('heading');
    expect(await page.getByRole('button', { name: 'Recall (2)' }).count()).toBe(1);
  });
});

describe('a press on the board', () => {
  test('a ticket done elsewhere during a press moves no card until it ends: the Done pressed is the one done', async () => {
    const first = ticket('1', { minutesAgo: 3 });
    await open({ tickets: [first, ticket('2', { minutesAgo: 2, dishes: 2 }), ticket('3', { minutesAgo: 1, dishes: 3 })] });
    const done = (await card('2').getByRole('button', { name: 'Done' }).boundingBox())!;
    await page.mouse.move(done.x + done.width / 2, done.y + done.height / 2);
    await page.mouse.down();
    await page.evaluate((t) => window.kitchen.put(t), { ...first, bumped_at: Date.now() });
    await expect.poll(async () => (await page.locator('.summary').textContent())?.trim()).toBe('2 tickets');
    expect(await cards().count()).toBe(3);
    await page.mouse.up();
    await expect.poll(() => commands('kitchen_bump')).toEqual([expect.objectContaining({ ticketUuid: '2' })]);
    expect(await commands('kitchen_ready')).toEqual([]);
    await expect.poll(() => cards().count()).toBe(1);
  });
});

describe('arrivals and the recall list', () => {
  test('a new ticket chimes and is announced; one brought back from Recall is not', async () => {
    await open({ tickets: [ticket('1'), ticket('2'), ticket('3')] });
    const live = page.locator('[aria-live="polite"].visually-hidden');
    expect(await page.evaluate(() => window.tones)).toBe(0);
    await page.evaluate((t) => window.kitchen.put(t), ticket('9', { minutesAgo: 0 }));
    await expect.poll(() => live.textContent()).toBe('1 new ticket');
    expect(await page.evaluate(() => window.tones)).toBe(2);

    for (const title of ['1', '2', '3']) {
      await card(title).getByRole('button', { name: 'Done' }).click();
      await page.waitForTimeout(520);
    }
    await page.getByRole('button', { name: 'Recall (3)' }).click();
    const dialog = page.getByRole('dialog', { name: 'Recall' });
    expect(await dialog.getByRole('listitem').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label')))).toEqual([
      'Table 3, ticket 7',
      'Table 2, ticket 7',
      'Table 1, ticket 7',
    ]);
    await live.evaluate((region) => {
      window.liveChanges = [];
      new MutationObserver(() => window.liveChanges.push(region.textContent ?? '')).observe(region, {
        childList: true,
        characterData: true,
        subtree: true,
      });
    });
    await dialog.getByRole('listitem').first().getByRole('button', { name: 'Bring back' }).click();
    await dialog.waitFor({ state: 'detached' });
    await card('3').waitFor();
    // Past the end of the arrivals' announcement window.
    await page.waitForTimeout(4200);
    expect(await page.evaluate(() => window.liveChanges)).toEqual([]);
    expect(await page.evaluate(() => window.tones)).toBe(2);
  });

  test('a hub that stops answering shows "Hub not reachable", and the board recovers', async () => {
    await open({ tickets: [ticket('1')] });
    await page.evaluate(() => window.kitchen.failWith('hub_unreachable'));
    await page.locator('.problem', { hasText: 'Hub not reachable' }).waitFor();
    await page.evaluate((t) => {
      window.kitchen.failWith(null);
      window.kitchen.put(t);
    }, ticket('2'));
    await card('2').waitFor({ timeout: 5000 });
    expect(await page.locator('.problem').count()).toBe(0);
  });
});

describe('the till settings', () => {
  test('without "tenant.pos.devices.manage" a manager is asked with "Open the till settings."', async () => {
    await open();
    await page.getByRole('button', { name: 'Settings' }).click();
    const approval = page.getByRole('dialog', { name: 'Manager approval' });
    await approval.getByText('Open the till settings.').waitFor();
    await page.keyboard.type('2580');
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
    expect(await approval.count()).toBe(0);
  });
});
