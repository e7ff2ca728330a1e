// A browser context for a till's pages: it reaches nothing but the loopback bridge, which is installed in it.
import type { Browser, BrowserContext, BrowserContextOptions } from 'playwright-core';
import type { Loopback } from './index';

export async function tillContext(
  browser: Browser,
  till: Loopback,
  options: BrowserContextOptions = { viewport: { width: 1366, height: 768 } },
): Promise<BrowserContext> {
  const context = await browser.newContext(options);
  await context.route('**/*', (route) => (route.request().url().startsWith(till.url) ? route.continue() : route.abort()));
  await till.install(context);
  return context;
}
