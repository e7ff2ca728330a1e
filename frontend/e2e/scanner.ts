// A barcode scanner as the page meets one: the code's key presses and Enter in one burst, handed to the focused
// element inside the page.
import type { Page } from 'playwright-core';

export async function scanBurst(page: Page, code: string): Promise<void> {
  await page.evaluate((keys) => {
    const target = document.activeElement ?? document.body;
    // Each press is stamped when made: all are made before the first is handled, so that the page's work on a key
    // cannot stretch the gaps the scanner detection measures.
    const presses = keys.map((key) => new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    for (const press of presses) target.dispatchEvent(press);
  }, [...code, 'Enter']);
}
