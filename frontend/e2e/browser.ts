// Starts Debian's Chromium headless for the browser tests. Nothing outside 127.0.0.1 is contacted.
import { chromium, type Browser } from 'playwright-core';

export const CHROMIUM = process.env.VORLEK_CHROMIUM ?? '/usr/bin/chromium';

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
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
}
