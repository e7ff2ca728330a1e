// What every screen benchmark does with its times: medians printed as figure lines, and the bridge's own
// round trip measured in the same page, to read the screen's figures against.
import type { Page } from 'playwright-core';

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

/** Prints the median of `values` as "figure <name> <ms> ms". */
export function printFigure(name: string, values: number[]): void {
  console.log(`figure ${name} ${median(values).toFixed(1)} ms`);
}

/** One "tender_progress" call through the page's bridge, a command that reads nothing, timed in the page. */
export async function bridgeRoundTrip(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const start = performance.now();
    await window.vorlekShell!.invoke('plugin:vorlek-pos|tender_progress', {
      totalCents: 123450,
      tenders: [{ method: 'cash', amount_cents: 200000, status: 'confirmed' }],
    });
    return performance.now() - start;
  });
}
