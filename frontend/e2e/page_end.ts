// Ends a till's page as a reload does or as a killed web process does, for the tests of what comes back after it.
import type { Page } from 'playwright-core';

export type End = 'reload' | 'crash';

export const ENDS: End[] = ['reload', 'crash'];

/** The page ends, as a reload or as its renderer killed, and a new page of the till at `url` shows. */
export async function endPage(page: Page, how: End, url: string): Promise<Page> {
  if (how === 'reload') {
    await page.reload();
    return page;
  }
  const crashed = page.waitForEvent('crash');
  const cdp = await page.context().newCDPSession(page);
  void cdp.send('Page.crash').catch(() => undefined);
  await crashed;
  const fresh = await page.context().newPage();
  await page.close().catch(() => undefined);
  await fresh.goto(url);
  return fresh;
}
