// Pages with the command bridge loaded as `window.bridge`, each on a loopback bridge of its own: the caller's test
// file gets one Chromium for all its tests and the loopback of each test stopped after it.
import type { Browser, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import type * as BridgeModule from '../../src/lib/bridge';
import { launchChromium } from '../browser';
import { startLoopback, type Loopback, type LoopbackOptions } from './index';
import { bundleForPage, exposeModule } from './page_modules';

declare global {
  interface Window {
    bridge: typeof BridgeModule;
  }
}

const BRIDGE_MODULE = '/__test/bridge.js';

export type OpenBridgePage = (options: LoopbackOptions) => Promise<{ page: Page; lb: Loopback }>;

/** Sets up the test file's hooks; call at the top level of the file. */
export function useBridgePages(): OpenBridgePage {
  let browser: Browser;
  let bridge: string;
  let loopback: Loopback | null = null;
  beforeAll(async () => {
    [browser, bridge] = await Promise.all([launchChromium(), bundleForPage('src/lib/bridge/index.ts')]);
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await loopback?.stop();
    loopback = null;
  });
  return async (options) => {
    const lb = await startLoopback(options);
    loopback = lb;
    lb.serveModule(BRIDGE_MODULE, bridge);
    const page = await browser.newPage();
    await lb.install(page);
    await page.goto(lb.url);
    await exposeModule(page, BRIDGE_MODULE, 'bridge');
    return { page, lb };
  };
}
