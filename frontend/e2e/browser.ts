// Starts Debian's Chromium headless for the browser tests. Nothing outside 127.0.0.1 is contacted.
import { chromium, type Browser, type BrowserContext } from 'playwright-core';

export const CHROMIUM = process.env.VORLEK_CHROMIUM ?? '/usr/bin/chromium';

// Run under libfaketime (the day-edge run of tests/frontend/CMakeLists.txt), the tests, the till core and the back
// office read a shifted clock. Chromium slows down many times under it, so it runs on the real clock and its pages'
// Date is moved by the difference instead; Playwright's clock, where a test installs it, builds on that Date.
const SHIFTED_CLOCK = process.env.FAKETIME !== undefined;

/** Milliseconds from Chromium's clock to this process's. */
async function clockShift(browser: Browser): Promise<number> {
  const page = await browser.newPage();
  const before = Date.now();
  const there = await page.evaluate(() => Date.now());
  const shift = Math.round((before + Date.now()) / 2) - there;
  await page.close();
  return shift;
}

function shiftDate(shift: number) {
  const Real = Date;
  const now = () => Real.now() + shift;
  const Shifted = function (this: unknown, ...args: unknown[]) {
    if (new.target === undefined) return new Real(now()).toString();
    return args.length === 0 ? new Real(now()) : new (Real as new (...a: unknown[]) => Date)(...args);
  } as unknown as DateConstructor;
  Object.defineProperties(Shifted, {
    prototype: { value: Real.prototype },
    now: { value: now },
    parse: { value: Real.parse },
    UTC: { value: Real.UTC },
  });
  globalThis.Date = Shifted;
}

// What the pages met that a test's own failure may not tell (uncaught errors, errors logged, requests that failed
// or were refused), told once a test fails; the latest ones only.
const PAGE_FAULTS_KEPT = 40;
const pageFaults: string[] = [];

function notePageFault(text: string): void {
  pageFaults.push(`${new Date().toISOString()} ${text}`);
  if (pageFaults.length > PAGE_FAULTS_KEPT) pageFaults.shift();
}

/** What the pages met since the last call. */
export function takePageFaults(): string[] {
  return pageFaults.splice(0);
}

function watchPages(context: BrowserContext): void {
  context.on('weberror', (error) => notePageFault(`uncaught: ${error.error().message}`));
  context.on('console', (message) => {
    if (message.type() === 'error') notePageFault(`console: ${message.text()}`);
  });
  context.on('requestfailed', (request) =>
    notePageFault(`failed: ${request.method()} ${request.url()} ${request.failure()?.errorText ?? ''}`),
  );
  context.on('response', (response) => {
    if (response.status() >= 400) notePageFault(`answered ${response.status()}: ${response.url()}`);
  });
}

export async function launchChromium(): Promise<Browser> {
  const env = { ...process.env };
  if (SHIFTED_CLOCK) {
    delete env.LD_PRELOAD;
    delete env.FAKETIME;
  }
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    env,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  const shift = SHIFTED_CLOCK ? await clockShift(browser) : 0;
  const newContext = browser.newContext.bind(browser);
  // browser.newPage makes its context through newContext.
  browser.newContext = async (options) => {
    const context = await newContext(options);
    watchPages(context);
    if (SHIFTED_CLOCK) await context.addInitScript(shiftDate, shift);
    return context;
  };
  return browser;
}
