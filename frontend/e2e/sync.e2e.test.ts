// The sync and diagnostics panel in Chromium against the real till core, through the loopback bridge: a till
// set up with the demo back office, its internet probe pointed at a listener on 127.0.0.1.
import { access, mkdtemp, rm } from 'node:fs/promises';
import { createServer, type Server } from 'node:net';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { DEMO_STAFF, startLoopback, type Loopback } from './loopback';
import { tillContext } from './loopback/till_context';
import { bundleForPage, exposeModule } from './loopback/page_modules';
import type * as SyncPanelPage from './pages/sync_panel';

declare global {
  interface Window {
    syncPanelPage: typeof SyncPanelPage;
  }
}

const PAGE_MODULE = '/__test/sync_panel.js';

const PROBES = ['VORLEK_INTERNET_PROBE', 'VORLEK_INTERNET_PROBE_FALLBACK'] as const;

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback;
let internet: Server;
const earlierProbes = new Map<string, string | undefined>();

async function openTill(): Promise<Page> {
  context = await tillContext(browser, loopback);
  const page = await context.newPage();
  await page.goto(loopback.url);
  return page;
}

async function openPanel(page: Page) {
  await page.locator('.status-button').click();
  const panel = page.locator('.sync-panel');
  await panel.waitFor();
  return panel;
}

beforeAll(async () => {
  internet = createServer((socket) => socket.destroy());
  await new Promise<void>((done) => internet.listen(0, '127.0.0.1', done));
  const { port } = internet.address() as AddressInfo;
  // The driver takes its probe targets from the environment it starts with.
  for (const name of PROBES) {
    earlierProbes.set(name, process.env[name]);
    process.env[name] = `127.0.0.1:${port}`;
  }
  let pageModule: string;
  [browser, pageModule] = await Promise.all([launchChromium(), bundleForPage('e2e/pages/sync_panel.ts')]);
  loopback = await startLoopback({ till: 'set_up' });
  loopback.serveModule(PAGE_MODULE, pageModule);
});

afterAll(async () => {
  await loopback?.stop();
  await browser?.close();
  for (const name of PROBES) {
    const earlier = earlierProbes.get(name);
    if (earlier === undefined) delete process.env[name];
    else process.env[name] = earlier;
  }
  await new Promise((done) => internet?.close(done));
});

afterEach(async () => {
  await context?.close();
  context = null;
});

describe('the sync panel of a till that is set up', () => {
  test('opens from the status strip with the status and the connection test', async () => {
    const page = await openTill();
    const panel = await openPanel(page);
    expect(await page.locator('[role="dialog"] h2').textContent()).toBe('Sync status');
    await panel.getByText('Everything is synced.').waitFor();
    expect(await panel.locator('.figure.connection .metric').textContent()).toMatch(/^(Online|Offline)$/);
    await panel.locator('section.check li').nth(1).waitFor();
    expect(await panel.locator('section.check li').allTextContents()).toEqual([
      expect.stringContaining('Internet: working'),
      expect.stringContaining('Vorlek server: working'),
    ]);
    // Nobody is signed in: the managers' buttons are not there.
    expect(await page.getByRole('button', { name: 'Save diagnostics for Vorlek' }).count()).toBe(0);
  });

  test('"Sync now" syncs with the back office and says what moved; Escape closes the panel', async () => {
    const page = await openTill();
    const panel = await openPanel(page);
    await panel.getByText('Everything is synced.').waitFor();
    await page.getByRole('button', { name: 'Sync now' }).click();
    const notice = panel.locator('[role="status"].notice-line');
    await notice.waitFor();
    expect(await notice.textContent()).toMatch(/^Sent [\d,]+ records? and received [\d,]+ changes?\.$/);
    expect(await panel.locator('.figure.last-sync .metric').textContent()).toBe('just now');
    expect(await panel.locator('.figure.connection .metric').textContent()).toBe('Online');
    await page.keyboard.press('Escape');
    await panel.waitFor({ state: 'detached' });
  });
});

describe('the sync panel for staff signed in', () => {
  let folder: string;
  beforeAll(async () => {
    folder = await mkdtemp(join(tmpdir(), 'vorlek-sync-'));
  });
  afterAll(async () => {
    await rm(folder, { recursive: true, force: true });
  });

  async function panelFor(staff: { uuid: string; pin: string }, folders: { downloads?: string; documents?: string }) {
    const page = await openTill();
    await page.locator('.status-button').waitFor();
    await exposeModule(page, PAGE_MODULE, 'syncPanelPage');
    await page.evaluate(
      ([uuid, pin, given]) => window.syncPanelPage.showSyncPanel(uuid, pin, given),
      [staff.uuid, staff.pin, folders] as const,
    );
    const panel = page.locator('#sync-test .sync-panel');
    // The sign-in itself leaves an audit note waiting, so the list need not be empty.
    await panel.getByText('Waiting to sync').waitFor();
    return { page, panel };
  }

  test('a manager saves diagnostics into the downloads folder, and the notice names the file', async () => {
    const { page, panel } = await panelFor(DEMO_STAFF.manager, { downloads: folder, documents: '/nonexistent' });
    await page.locator('#sync-test').getByRole('button', { name: 'Save diagnostics for Vorlek' }).click();
    const notice = panel.locator('[role="status"].notice-line');
    await notice.waitFor();
    const saved = /^Diagnostics saved to (.+)\.$/.exec((await notice.textContent()) ?? '')?.[1];
    expect(saved).toBeDefined();
    expect(dirname(saved!)).toBe(folder);
    await access(saved!);
  });

  test('the audit note of the sign-in waits until "Sync now" sends it', async () => {
    // What earlier sign-ins left waiting goes first.
    await loopback.driver.answer('sync_now', '{}');
    const { page, panel } = await panelFor(DEMO_STAFF.manager, { downloads: folder });
    expect(await panel.locator('section.waiting li').allTextContents()).toEqual(['1 audit note']);
    await page.locator('#sync-test').getByRole('button', { name: 'Sync now' }).click();
    const notice = panel.locator('[role="status"].notice-line');
    await notice.waitFor();
    expect(await notice.textContent()).toBe('Sent 1 record and received 0 changes.');
    await panel.getByText('Everything is synced.').waitFor();
  });
});
