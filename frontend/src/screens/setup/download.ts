// What the first download's progress reports add up to: groups of entities, totals, time left and the
// announcements for people who cannot see the bar.
import type { BootstrapProgress } from '../../lib/bridge';

const GROUP_OF: Readonly<Record<string, string>> = {
  catalogue_item: 'Products and services',
  catalogue_variant: 'Product sizes',
  catalogue_item_unit: 'Product units',
  catalogue_category: 'Categories',
  customer: 'Customers',
  customer_membership: 'Memberships',
  staff: 'Staff',
  reward: 'Rewards',
  offer: 'Offers',
  stock_level: 'Stock',
  quick_key_layout: 'Product buttons',
  quick_key: 'Product buttons',
};

export function groupOf(entity: string): string {
  return GROUP_OF[entity] ?? 'Settings';
}

export interface DownloadGroup {
  name: string;
  received: number;
  expected: number;
  complete: boolean;
  active: boolean;
}

/** The latest report of each entity, in the order the entities first reported. */
export class DownloadReports {
  private readonly latest = new Map<string, BootstrapProgress>();
  last: BootstrapProgress | null = null;

  add(report: BootstrapProgress): void {
    this.latest.set(report.entity, report);
    this.last = report;
  }

  groups(finished: boolean): DownloadGroup[] {
    const groups = new Map<string, DownloadGroup>();
    for (const report of this.latest.values()) {
      const name = groupOf(report.entity);
      const group = groups.get(name) ?? { name, received: 0, expected: 0, complete: false, active: false };
      group.received += report.received;
      group.expected += report.expected;
      groups.set(name, group);
    }
    const activeName = !finished && this.last ? groupOf(this.last.entity) : null;
    return Array.from(groups.values(), (group) => ({
      ...group,
      complete: finished || (group.expected > 0 && group.received >= group.expected),
      active: group.name === activeName,
    }));
  }
}

export function downloadFraction(received: number, expected: number, finished: boolean): number {
  if (finished) return 1;
  return expected > 0 ? Math.min(1, received / expected) : 0;
}

interface Sample {
  at: number;
  total: number;
}

/** Seconds per 1000 records, measured over at least the last 1000 records. */
export class DownloadRate {
  private samples: Sample[] = [];

  /** Adds a sample; answers the rate, or null until 1000 records have come in. */
  add(total: number, at: number): number | null {
    this.samples.push({ at, total });
    let from = -1;
    for (let i = this.samples.length - 1; i >= 0; i--) {
      if (total - this.samples[i].total >= 1000) {
        from = i;
        break;
      }
    }
    if (from < 0) return null;
    const sample = this.samples[from];
    this.samples = this.samples.slice(from);
    return (((at - sample.at) / 1000) * 1000) / (total - sample.total);
  }
}

export function timeLeftText(received: number, expected: number, secondsPer1000: number): string {
  const seconds = Math.round(((expected - received) / 1000) * secondsPer1000);
  if (seconds < 60) return 'Less than a minute left.';
  return `About ${Math.round(seconds / 60)} minutes left.`;
}

const QUARTERS = ['Download started.', 'A quarter downloaded.', 'Half downloaded.', 'Three quarters downloaded.'];

/** What the live region says; null while nothing is known about the size. */
export function downloadAnnouncement(received: number, expected: number, finished: boolean): string | null {
  if (finished) return 'Download finished.';
  if (expected <= 0) return null;
  return QUARTERS[Math.min(3, Math.floor((received / expected) * 4))];
}
