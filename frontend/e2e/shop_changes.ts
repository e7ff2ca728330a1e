// Changes the back office hands a set-up till on its next sync, and the dates and times of the shop's zone.
import type { Loopback, Scenario } from './loopback';

export interface Change {
  entity: string;
  key: string;
  data: Record<string, unknown>;
}

let lastSeq = 1;

/**
 * Puts `scenario` back in force with the changes as the next answer of "/pos/changes", and syncs: the till
 * takes them at once. Pages opened afterwards read the changed data.
 */
export async function syncChanges(loopback: Loopback, scenario: Scenario, changes: Change[]): Promise<void> {
  const records = changes.map((change) => ({ seq: ++lastSeq, operation: 'upsert', ...change }));
  await loopback.scenario({
    ...scenario,
    answers: [{ path: '/api/v1/pos/changes', times: 1, body: { changes: records, next_since: lastSeq, has_more: false } }],
  });
  await loopback.driver.invoke('sync_now');
}

const ZONE = 'Africa/Nairobi';
const DAY_MS = 86_400_000;

/** The calendar date in Nairobi `days` from now, "YYYY-MM-DD". */
export function nairobiDate(days = 0): string {
  return new Intl.DateTimeFormat('en-CA', { timeZone: ZONE }).format(Date.now() + days * DAY_MS);
}

/**
 * Waits past Nairobi's midnight when it is less than `margin` ms away, for tests whose "today" must stay the day
 * they started on.
 */
export async function pastMidnightWithin(margin: number): Promise<void> {
  const left = DAY_MS - ((Date.now() + 3 * 3600_000) % DAY_MS);
  if (left < margin) await new Promise((done) => setTimeout(done, left + 1000));
}

/** The Nairobi wall-clock time of an instant, "HH:MM". */
export function nairobiTime(ms: number): string {
  const clock = { timeZone: ZONE, hour: '2-digit', minute: '2-digit', hourCycle: 'h23' } as const;
  return new Intl.DateTimeFormat('en-GB', clock).format(ms);
}

