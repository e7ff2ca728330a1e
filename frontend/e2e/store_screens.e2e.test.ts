// The screens of a till whose store it cannot use, in the real window. A manager restores a damaged store
// against the real till core, and the store cannot be opened again once the backup is in place (the counters
// file it reads is a folder): the screen says that the backup is in place and names the file the damaged
// store was kept as, above the failing disk's own screen. A store that would not open at all is restored the same
// way. The screens of a save that may have been kept and
// of files the till may not use are shown from "state" answering those errors as the core writes them.
import { copyFile, mkdir, open, readdir, rm, stat } from 'node:fs/promises';
import { join } from 'node:path';
import type { Browser, BrowserContext } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import { launchChromium } from './browser';
import { layoutFaults } from './layout';
import { DEMO_STAFF, startLoopback, type Loopback } from './loopback';
import { INVOKE_PATH } from './loopback/page_shell';
import { tillContext } from './loopback/till_context';
import { typePin } from './sale_shop';

let browser: Browser;
let context: BrowserContext | null = null;
let loopback: Loopback | null = null;

beforeAll(async () => {
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close();
  context = null;
  await loopback?.stop();
  loopback = null;
});

// Spoils the store's last page: its check fails, the pages of its staff still read.
async function spoilLastPage(file: string) {
  const size = (await stat(file)).size;
  const spoilt = await open(file, 'r+');
  try {
    await spoilt.write(Buffer.alloc(300, 0x5a), 0, 300, size - 4096 + 500);
  } finally {
    await spoilt.close();
  }
}

test('a restore whose store will not open again says the backup is in place and where the old store is', async () => {
  loopback = await startLoopback({ till: 'set_up' });
  const device = (await loopback.deviceFolder())!;
  await loopback.restartDriver(async () => {
    await mkdir(join(device, 'backups', 'timed'), { recursive: true });
    await copyFile(join(device, 'till.db'), join(device, 'backups', 'timed', 'till-20261218-043000.db'));
    await spoilLastPage(join(device, 'till.db'));
    await rm(join(device, 'counters.json'), { force: true });
    await mkdir(join(device, 'counters.json'));
  });
  context = await tillContext(browser, loopback);
  const page = await context.newPage();
  await page.goto(loopback.url);
  const slot = page.locator('.screen [data-screen="DamagedOrLockedScreen"]');
  await slot.and(page.locator('[data-kind="damaged"]')).waitFor();

  await slot.getByRole('button', { name: 'Restore the last good copy' }).click();
  await page.getByRole('dialog', { name: 'Manager approval' }).waitFor();
  await typePin(page, DEMO_STAFF.manager.pin);

  await slot.and(page.locator('[data-kind="disk_problem"]')).waitFor();
  const setAside = (await readdir(device)).filter((name) => /^till\.db\.damaged-[0-9-]+$/.test(name));
  expect(setAside).toHaveLength(1);
  const notice = await slot.locator('.restore-in-place p').allTextContents();
  expect(notice[0]).toMatch(/^The copy from .+:30 is now the till's data\.$/);
  expect(notice[1].startsWith(`The data it replaced is kept as ${join(device, setAside[0])}`)).toBe(true);
  expect(await slot.locator('h1').textContent()).toBe("This computer's disk is failing");
  expect(await slot.locator('button').allTextContents()).toEqual(['Start the till again']);
  expect(await slot.locator('details.failure-details').textContent()).toContain('Is a directory');
  // The long paths wrap inside the card.
  expect(await layoutFaults(page, 'restore with the backup in place on a failing disk', slot)).toEqual([]);
});

// A store that would not even open (here: no store file at all) is damaged too: the manager's PIN is checked against
// the staff of the backup, the restore puts it in place, and the till goes on from it at the sign-in.
test('a store that would not open is restored from the damaged screen', async () => {
  loopback = await startLoopback({ till: 'set_up' });
  const device = (await loopback.deviceFolder())!;
  await loopback.restartDriver(async () => {
    await mkdir(join(device, 'backups', 'timed'), { recursive: true });
    await copyFile(join(device, 'till.db'), join(device, 'backups', 'timed', 'till-20261218-043000.db'));
    await rm(join(device, 'till.db'));
  });
  context = await tillContext(browser, loopback);
  const page = await context.newPage();
  await page.goto(loopback.url);
  const slot = page.locator('.screen [data-screen="DamagedOrLockedScreen"]');
  await slot.and(page.locator('[data-kind="damaged"]')).waitFor();

  await slot.getByRole('button', { name: 'Restore the last good copy' }).click();
  await page.getByRole('dialog', { name: 'Manager approval' }).waitFor();
  await typePin(page, DEMO_STAFF.manager.pin);

  await page.locator('.screen [data-screen$="SignInScreen"]').waitFor();
  const setAside = (await readdir(device)).filter((name) => name.startsWith('till.db.damaged-'));
  expect(setAside).toEqual([]);
  expect((await stat(join(device, 'till.db'))).size).toBeGreaterThan(0);
});

test.each([
  {
    kind: 'save_uncertain',
    error: {
      code: 'may_have_been_kept',
      message: 'the disk failed while this was being saved; it may have been kept',
      detail: {
        error: 'may_have_been_kept',
        cause: { error: 'io', detail: '/home/till/.local/share/vorlek/data/dev-1/till.db-wal: sqlite: disk I/O error' },
        receipt_number: 'NRB1-000123',
      },
    },
    heading: 'The disk failed while the till was saving',
  },
  {
    kind: 'access_denied',
    error: {
      code: 'access_denied',
      message: "the till's user till may not use /home/till/.local/share/vorlek/data/dev-1/till.db (it belongs to root)",
      detail: {
        error: 'access_denied',
        path: '/home/till/.local/share/vorlek/data/dev-1/till.db',
        user: 'till',
        owner: 'root',
        os_error: 'Permission denied',
      },
    },
    heading: 'The till may not use its files',
  },
])('the $kind screen fits the window', async ({ kind, error, heading }) => {
  loopback = await startLoopback({ till: 'new' });
  context = await tillContext(browser, loopback);
  await context.route('**' + INVOKE_PATH, async (route) => {
    const key = (JSON.parse(route.request().postData() ?? '{}') as { key?: string }).key ?? '';
    if (!key.endsWith('|state')) return route.continue();
    return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ error }) });
  });
  const page = await context.newPage();
  await page.goto(loopback.url);
  const slot = page.locator(`.screen [data-screen="DamagedOrLockedScreen"][data-kind="${kind}"]`);
  await slot.waitFor();
  expect(await slot.locator('h1').textContent()).toBe(heading);
  expect(await slot.locator('button').allTextContents()).toEqual(['Start the till again']);
  expect(await layoutFaults(page, kind, slot)).toEqual([]);
});
