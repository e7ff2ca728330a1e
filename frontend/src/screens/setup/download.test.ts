import { describe, expect, test } from 'vitest';
import type { BootstrapProgress } from '../../lib/bridge';
import { downloadAnnouncement, DownloadRate, DownloadReports, downloadFraction, timeLeftText } from './download';

function report(entity: string, received: number, expected: number, total: [number, number] = [0, 0]): BootstrapProgress {
  return { entity, received, expected, pages: 1, total_received: total[0], total_expected: total[1] };
}

describe('download groups', () => {
  test('add up the latest report of each entity, in the order the groups first reported', () => {
    const reports = new DownloadReports();
    reports.add(report('tenant_settings', 1, 1));
    reports.add(report('catalogue_item', 50, 120));
    reports.add(report('staff', 3, 3));
    reports.add(report('tax_rate', 2, 4));
    reports.add(report('catalogue_item', 100, 120));
    reports.add(report('quick_key_layout', 1, 1));
    reports.add(report('quick_key', 5, 10));
    expect(reports.groups(false)).toEqual([
      { name: 'Settings', received: 3, expected: 5, complete: false, active: false },
      { name: 'Products and services', received: 100, expected: 120, complete: false, active: false },
      { name: 'Staff', received: 3, expected: 3, complete: true, active: false },
      { name: 'Product buttons', received: 6, expected: 11, complete: false, active: true },
    ]);
  });

  test('are all complete and none active once the download has finished', () => {
    const reports = new DownloadReports();
    reports.add(report('customer', 0, 0));
    reports.add(report('offer', 2, 5));
    expect(reports.groups(true).map((g) => [g.name, g.complete, g.active])).toEqual([
      ['Customers', true, false],
      ['Offers', true, false],
    ]);
  });

  test('with nothing expected are not complete while the download runs', () => {
    const reports = new DownloadReports();
    reports.add(report('reward', 0, 0));
    expect(reports.groups(false)[0].complete).toBe(false);
  });
});

describe('download totals', () => {
  test.each([
    [0, 0, false, 0],
    [50, 200, false, 0.25],
    [250, 200, false, 1],
    [10, 0, true, 1],
  ])('%i of %i (finished: %s) fills %f', (received, expected, finished, fraction) => {
    expect(downloadFraction(received, expected, finished)).toBe(fraction);
  });

  test.each([
    [0, 400, false, 'Download started.'],
    [99, 400, false, 'Download started.'],
    [100, 400, false, 'A quarter downloaded.'],
    [200, 400, false, 'Half downloaded.'],
    [399, 400, false, 'Three quarters downloaded.'],
    [400, 400, false, 'Three quarters downloaded.'],
    [400, 400, true, 'Download finished.'],
    [10, 0, false, null],
  ])('%i of %i (finished: %s) announces %s', (received, expected, finished, text) => {
    expect(downloadAnnouncement(received, expected, finished)).toBe(text);
  });
});

describe('time left', () => {
  test('is measured only once 1000 records have come in, from the latest sample that far behind', () => {
    const rate = new DownloadRate();
    expect(rate.add(0, 0)).toBeNull();
    expect(rate.add(600, 3_000)).toBeNull();
    // 1000 records behind 1000: the sample at 0; 10 s per 1000.
    expect(rate.add(1000, 10_000)).toBe(10);
    // 1000 behind 1600 is the sample at 600 (3 s): 7 s for 1000 records.
    expect(rate.add(1600, 10_000)).toBe(7);
    // The sample at 0 is gone; of those at least 1000 behind 2600 the latest (1600) is taken.
    expect(rate.add(2600, 12_000)).toBe(2);
  });

  test.each([
    [0, 5000, 11, 'Less than a minute left.'],
    [0, 5000, 12, 'About 1 minutes left.'],
    [1000, 11_000, 15, 'About 3 minutes left.'],
    [0, 100_000, 30, 'About 50 minutes left.'],
  ])('%i of %i at %i s per 1000 records: %s', (received, expected, rate, text) => {
    expect(timeLeftText(received, expected, rate)).toBe(text);
  });
});
