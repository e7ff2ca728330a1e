// The page as the till bundles it, in Chromium: the entry steps mount the app shell on #app, the logo is
// the bundled picture, and no error reporting or any other request leaves 127.0.0.1.
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { launchChromium } from './browser';
import { serveFolder } from './static_server';

const frontendDir = resolve(import.meta.dirname, '..');

let outDir: string;
let server: Server;
let origin: string;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'vorlek-start-'));
  await build({
    root: frontendDir,
    logLevel: 'warn',
    build: {
      outDir,
      emptyOutDir: true,
      rollupOptions: {
        input: { index: join(frontendDir, 'index.html'), logo: join(frontendDir, 'e2e/pages/logo.html') },
      },
    },
  });
  // The same page without its #app element.
  const index = await readFile(join(outDir, 'index.html'), 'utf8');
  await writeFile(join(outDir, 'no-app.html'), index.replace('<div id="app"></div>', ''));
  server = await serveFolder(outDir);
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done(undefined)));
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

async function open(path: string, run: (page: Page, refused: string[], problems: string[]) => Promise<void>) {
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const refused: string[] = [];
  const problems: string[] = [];
  await context.route('**/*', (route) => {
    if (route.request().url().startsWith(origin + '/')) return route.continue();
    refused.push(route.request().url());
    return route.abort();
  });
  try {
    const page = await context.newPage();
    page.on('pageerror', (error) => problems.push(error.message));
    page.on('console', (message) => {
      if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
    });
    await page.goto(origin + path);
    await run(page, refused, problems);
  } finally {
    await context.close();
  }
}

it('mounts the app shell on #app, and nothing leaves the page', async () => {
  await open('/', async (page, refused, problems) => {
    await page.locator('#app .shell').waitFor();
    await page.getByRole('button', { name: 'Close Vorlek POS' }).waitFor();
    await page.evaluate(() => setTimeout(() => { throw new Error('Payment from 0712 345 678 failed'); }));
    await page.waitForTimeout(200);
    expect(refused).toEqual([]);
    expect(problems).toEqual(['Payment from 0712 345 678 failed']);
  });
});

it('shows the bundled logo picture', async () => {
  await open('/e2e/pages/logo.html', async (page, refused, problems) => {
    const logo = page.locator('#app [data-screen] img[alt="Vorlek"]');
    await logo.waitFor();
    await page.waitForFunction(() => (document.querySelector('#app img') as HTMLImageElement | null)?.complete);
    const picture = await logo.evaluate((img: HTMLImageElement) => ({
      src: new URL(img.src).pathname,
      natural: [img.naturalWidth, img.naturalHeight],
      shown: [img.width, img.height],
      draggable: img.draggable,
    }));
    expect(picture.src).toMatch(/^\/assets\/logo-[\w-]+\.png$/);
    expect(picture.natural).toEqual([512, 512]);
    expect(picture.shown).toEqual([96, 96]);
    expect(picture.draggable).toBe(false);
    expect([refused, problems]).toEqual([[], []]);
  });
});

it('without #app the page mounts nothing and stays quiet', async () => {
  await open('/no-app.html', async (page, refused, problems) => {
    await page.waitForLoadState('load');
    await page.waitForTimeout(200);
    expect(await page.evaluate(() => document.body.innerHTML.trim())).toBe('');
    expect([refused, problems]).toEqual([[], []]);
  });
});
