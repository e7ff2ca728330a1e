// The till's first screen in Chromium against the Release core: a set-up shop till opened in a fresh
// browser context (nothing cached) until its sign-in screen is drawn. Prints
//   frontend.first_screen_kb: the scripts, style sheets and fonts fetched by then, in kB of 1,000 bytes;
//   frontend.first_screen_ms: the median time from the page's navigation start to the frame that draws it.
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, test } from 'vitest';
import { launchChromium } from '../e2e/browser';
import type { Loopback } from '../e2e/loopback';
import { CASHIER, shopWithShift } from '../e2e/sale_shop';
import { median, printFigure } from './figures';

const ROUNDS = 15;
const WARM_UP_ROUNDS = 2;

let browser: Browser;
let loopback: Loopback;

// Put into the page before its own scripts: the time of the frame that first draws a staff button, and the
// bytes of the scripts, styles and fonts whose fetch had ended by then.
function firstScreenProbe() {
  const drawn = new Promise<{ ms: number; bytes: number }>((resolve) => {
    const observer = new MutationObserver(() => {
      if (document.querySelector('[data-screen="NameSignInScreen"] [aria-label="Staff"] button') === null) return;
      observer.disconnect();
      requestAnimationFrame(() => {
        const ms = performance.now();
        const fetched = performance.getEntriesByType('resource') as PerformanceResourceTiming[];
        const bytes = fetched
          .filter((entry) => /\.(js|css|woff2)$/.test(new URL(entry.name).pathname) && entry.responseEnd <= ms)
          .reduce((sum, entry) => sum + entry.decodedBodySize, 0);
        resolve({ ms, bytes });
      });
    });
    observer.observe(document, { subtree: true, childList: true });
  });
  Object.defineProperty(window, 'vorlekFirstScreen', { value: drawn });
}

beforeAll(async () => {
  browser = await launchChromium();
  loopback = await shopWithShift(CASHIER);
});

afterAll(async () => {
  await browser?.close();
  await loopback?.stop();
});

test('first screen', async () => {
  const times: number[] = [];
  const sizes: number[] = [];
  for (let round = 0; round < WARM_UP_ROUNDS + ROUNDS; round++) {
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    await loopback.install(context);
    await context.addInitScript(firstScreenProbe);
    const page = await context.newPage();
    await page.goto(loopback.url);
    const shown = await page.evaluate(
      () => (window as unknown as { vorlekFirstScreen: Promise<{ ms: number; bytes: number }> }).vorlekFirstScreen,
    );
    await context.close();
    if (round < WARM_UP_ROUNDS) continue;
    times.push(shown.ms);
    sizes.push(shown.bytes);
  }
  console.log(`figure frontend.first_screen_kb ${(median(sizes) / 1000).toFixed(1)} kB`);
  printFigure('frontend.first_screen_ms', times);
});
