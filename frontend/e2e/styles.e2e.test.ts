// The style sheet as the till bundles it, in Chromium: the test page is built by Vite like the product
// (fonts included) and served from 127.0.0.1; any other request is refused and reported.
import { mkdtemp, rm } from 'node:fs/promises';
import type { Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { iconNames, iconPaths } from '../src/lib/icons';
import { launchChromium } from './browser';
import { serveFolder } from './static_server';

const frontendDir = resolve(import.meta.dirname, '..');
const pagePath = '/e2e/pages/styles.html';


let outDir: string;
let server: Server;
let origin: string;
let browser: Browser;

beforeAll(async () => {
  outDir = await mkdtemp(join(tmpdir(), 'vorlek-styles-'));
  await build({
    root: frontendDir,
    configFile: false,
    logLevel: 'warn',
    base: '/',
    build: { outDir, emptyOutDir: true, rollupOptions: { input: join(frontendDir, pagePath) } },
  });
  server = await serveFolder(outDir);
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  browser = await launchChromium();
});

afterAll(async () => {
  await browser?.close();
  await new Promise((done) => (server ? server.close(done) : done(undefined)));
  if (outDir) await rm(outDir, { recursive: true, force: true });
});

type Opened = { context: BrowserContext; page: Page; requests: string[]; refused: string[] };

async function openPage(reducedMotion: 'reduce' | 'no-preference' = 'no-preference'): Promise<Opened> {
  const context = await browser.newContext({ reducedMotion, viewport: { width: 1366, height: 768 } });
  const requests: string[] = [];
  const refused: string[] = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(origin + '/')) {
      requests.push(url.slice(origin.length));
      return route.continue();
    }
    refused.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  await page.goto(origin + pagePath);
  await page.evaluate(() => document.fonts.ready);
  return { context, page, requests, refused };
}

async function withPage<T>(reducedMotion: 'reduce' | 'no-preference', run: (opened: Opened) => Promise<T>) {
  const opened = await openPage(reducedMotion);
  try {
    return await run(opened);
  } finally {
    await opened.context.close();
  }
}

const style = (page: Page, selector: string, property: string) =>
  page.$eval(selector, (element, name) => getComputedStyle(element).getPropertyValue(name), property);

async function pressed(page: Page, selector: string) {
  const box = (await page.locator(selector).boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.waitForTimeout(250);
  const look = { transform: await style(page, selector, 'transform'), fill: await style(page, selector, 'background-color') };
  await page.mouse.up();
  return look;
}

describe('text size', () => {
  it.each([
    { textSize: 100, root: 16 },
    { textSize: 125, root: 20 },
    { textSize: 150, root: 24 },
  ])('at $textSize per cent the root font is $root px and buttons keep their touch size', async ({ textSize, root }) => {
    await withPage('no-preference', async ({ page }) => {
      await page.evaluate((scale) => document.documentElement.style.setProperty('--text-scale', String(scale)), textSize / 100);
      expect(await style(page, 'html', 'font-size')).toBe(`${root}px`);
      expect(await style(page, '#heading', 'font-size')).toBe(`${root * 1.5}px`);
      expect(await style(page, '#plain', 'padding-left')).toBe('16px');
      const button = (await page.locator('#plain').boundingBox())!;
      expect(button.height).toBeGreaterThanOrEqual(48);
      expect(button.width).toBeGreaterThanOrEqual(48);
    });
  });
});

describe('themes', () => {
  it.each([
    { theme: 'light', page: 'rgb(232, 235, 230)', card: 'rgb(255, 255, 255)', text: 'rgb(14, 15, 12)' },
    { theme: 'dark', page: 'rgb(14, 15, 12)', card: 'rgb(27, 29, 25)', text: 'rgb(240, 242, 238)' },
  ])('the $theme theme paints page, cards and text, and keeps the primary green', async (colours) => {
    await withPage('no-preference', async ({ page }) => {
      await page.evaluate((theme) => document.documentElement.setAttribute('data-theme', theme), colours.theme);
      expect(await style(page, 'body', 'background-color')).toBe(colours.page);
      expect(await style(page, '#card', 'background-color')).toBe(colours.card);
      expect(await style(page, 'body', 'color')).toBe(colours.text);
      expect(await style(page, '#primary', 'background-color')).toBe('rgb(77, 228, 115)');
      expect(await style(page, 'html', 'color-scheme')).toBe(colours.theme);
    });
  });
});

describe('controls', () => {
  it('shows a selected tile with an ink border and ring, and a selected chip with an ink border on canvas', async () => {
    await withPage('no-preference', async ({ page }) => {
      expect(await style(page, '#tile', 'border-top-color')).toBe('rgb(14, 15, 12)');
      expect(await style(page, '#tile', 'box-shadow')).toBe('rgb(14, 15, 12) 0px 0px 0px 1px');
      expect(await style(page, '#chip', 'border-top-color')).toBe('rgb(14, 15, 12)');
      expect(await style(page, '#chip', 'background-color')).toBe('rgb(255, 255, 255)');
    });
  });

  it('darkens a pressed button, while a disabled one neither scales nor changes colour', async () => {
    await withPage('no-preference', async ({ page }) => {
      // 88 % canvas-soft (#e8ebe6) with 12 % ink (#0e0f0c)
      expect((await pressed(page, '#plain')).fill).toBe('color(srgb 0.807216 0.818039 0.799373)');

      const disabled = await pressed(page, '#disabled');
      expect(disabled.transform).toBe('none');
      expect(disabled.fill).toBe('rgb(232, 235, 230)');
    });
  });
});

describe('scroll regions', () => {
  it.each([
    { marks: [], fade: 'none' },
    { marks: ['data-more-above'], fade: 'linear-gradient(rgba(0, 0, 0, 0), rgb(0, 0, 0) 24px)' },
    { marks: ['data-more-below'], fade: 'linear-gradient(to top, rgba(0, 0, 0, 0), rgb(0, 0, 0) 24px)' },
    {
      marks: ['data-more-above', 'data-more-below'],
      fade: 'linear-gradient(rgba(0, 0, 0, 0), rgb(0, 0, 0) 24px, rgb(0, 0, 0) calc(100% - 24px), rgba(0, 0, 0, 0))',
    },
  ])('with the marks $marks fades its edges as $fade', async ({ marks, fade }) => {
    await withPage('no-preference', async ({ page }) => {
      await page.$eval('#list', (list, names) => names.forEach((name) => list.setAttribute(name, '')), marks);
      expect(await style(page, '#list', 'mask-image')).toBe(fade);
    });
  });
});

describe('reduced motion', () => {
  it.each([
    { preference: 'no-preference', animation: '0.22s', transition: '0.14s, 0.14s', rise: '8px', scale: 0.98 },
    { preference: 'reduce', animation: '1e-05s', transition: '1e-05s', rise: '0px', scale: 1 },
  ] as const)('with $preference, animations last $animation and a pressed button scales to $scale', async (motion) => {
    await withPage(motion.preference, async ({ page }) => {
      expect(await style(page, '#rising', 'animation-name')).toBe('till-rise');
      expect(await style(page, '#rising', 'animation-duration')).toBe(motion.animation);
      expect(await style(page, '#rising', 'animation-delay')).toBe('0s');
      expect(await style(page, '#plain', 'transition-duration')).toBe(motion.transition);
      expect((await style(page, 'html', '--rise')).trim()).toBe(motion.rise);
      expect((await pressed(page, '#plain')).transform).toBe(`matrix(${motion.scale}, 0, 0, ${motion.scale}, 0, 0)`);
    });
  });
});

describe('fonts', () => {
  it('loads the four faces from the bundle and nothing from the network', async () => {
    await withPage('no-preference', async ({ page, requests, refused }) => {
      const faces = await page.evaluate(async () => {
        await Promise.all(['400 16px Inter', '600 16px Inter', '700 16px Inter', '800 16px Manrope'].map((f) => document.fonts.load(f)));
        return [...document.fonts].map((face) => `${face.family} ${face.weight} ${face.display} ${face.status}`).sort();
      });
      expect(faces).toEqual([
        'Inter 400 block loaded',
        'Inter 600 block loaded',
        'Inter 700 block loaded',
        'Manrope 800 block loaded',
      ]);
      const fontFiles = requests.filter((path) => path.endsWith('.woff2')).sort();
      expect(fontFiles).toHaveLength(4);
      for (const [i, name] of ['inter-latin-400', 'inter-latin-600', 'inter-latin-700', 'manrope-latin-800'].entries())
        expect(fontFiles[i]).toMatch(new RegExp(`^/assets/${name}-normal-[\\w-]{8}\\.woff2$`));
      expect(refused).toEqual([]);
    });
  });
});

describe('icons', () => {
  it('draws every icon inside the grid, clear of its edges', async () => {
    await withPage('no-preference', async ({ page }) => {
      const boxes = await page.evaluate((icons) => {
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        svg.setAttribute('viewBox', '0 0 24 24');
        document.body.append(svg);
        return icons.map(([name, paths]) => {
          const boxes = paths.map((d) => {
            const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
            path.setAttribute('d', d);
            svg.append(path);
            const { x, y, width, height } = path.getBBox();
            path.remove();
            return { x, y, right: x + width, bottom: y + height, drawn: width + height > 0 };
          });
          return {
            name,
            allDrawn: boxes.every((b) => b.drawn),
            left: Math.min(...boxes.map((b) => b.x)),
            top: Math.min(...boxes.map((b) => b.y)),
            right: Math.max(...boxes.map((b) => b.right)),
            bottom: Math.max(...boxes.map((b) => b.bottom)),
          };
        });
      }, iconNames.map((name) => [name, [...iconPaths[name]]] as [string, string[]]));
      for (const box of boxes) {
        expect(box.allDrawn, box.name).toBe(true);
        expect(Math.min(box.left, box.top), box.name).toBeGreaterThanOrEqual(1.5);
        expect(Math.max(box.right, box.bottom), box.name).toBeLessThanOrEqual(22.5);
      }
    });
  });
});
