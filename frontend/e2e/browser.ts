// Starts Debian's Chromium headless for the browser tests. Nothing outside 127.0.0.1 is contacted.
import { chromium, type Browser } from 'playwright-core';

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
  if (SHIFTED_CLOCK) {
    const shift = await clockShift(browser);
    const newContext = browser.newContext.bind(browser);
    browser.newContext = async (options) => {
      const context = await newContext(options);
      await context.addInitScript(shiftDate, shift);
      return context;
    };
    // browser.newPage makes its context through newContext.
  }
  return browser;
}
