// What the sync panel reads from the till and the lines it makes of it.
import { formatCount, type Noun } from '../../lib/format';
import { refusalReason } from '../../lib/errorTexts';

export interface SyncProblem {
  mutation_uuid: string;
  kind: string;
  error_code: string | null;
  message: string | null;
  subject: string | null;
  status: 'rejected' | 'held' | string;
  at: number;
}

export interface SyncStatusView {
  online: boolean;
  last_successful_sync_at: number | null;
  waiting_by_kind: Record<string, number>;
  waiting_for_server_support: number;
  waiting_for_server_support_by_kind: Record<string, number>;
  recent_rejections: SyncProblem[];
  sales_at_stale_prices: number;
}

export interface ConnectionCheck {
  internet: boolean;
  server: boolean;
  server_detail: string | null;
  hub_address: string | null;
  hub: boolean | null;
}

export interface SyncSummary {
  push: { applied: number };
  pull: { changes: number };
}

export const WAITING_FOR_DEPENDENCY = 'waiting_for_dependency';

const kindNouns: Readonly<Record<string, readonly [string, string]>> = {
  'sale.voided': ['void', 'voids'],
  'return.recorded': ['return', 'returns'],
  'customer.created': ['new customer', 'new customers'],
  'customer.updated': ['customer change', 'customer changes'],
  'till_movement.recorded': ['cash movement', 'cash movements'],
  'stock.adjusted': ['stock change', 'stock changes'],
  'device.status': ['status report', 'status reports'],
  'shift.opened': ['shift opened', 'shifts opened'],
  'shift.closed': ['shift closed', 'shifts closed'],
  'cash_event.recorded': ['cash in or out', 'cash in or out'],
  'device.audit': ['audit note', 'audit notes'],
  'stock.counted': ['stock count', 'stock counts'],
};

/** "2 tab lines added": the count with the kind's noun; a kind without one reads as its words. */
export function kindCount(kind: string, count: number, noun: Noun): string {
  if (kind === 'sale.recorded') return formatCount(count, noun);
  if (Object.hasOwn(kindNouns, kind)) return formatCount(count, ...kindNouns[kind]);
  const words = kind.replace(/[._]/g, ' ');
  return formatCount(count, words, words);
}

export function stalePriceLine(count: number, noun: Noun): string {
  return `${formatCount(count, `${noun} was`, `${noun}s were`)} charged at an old price.`;
}

/** The record's own name, else "1 return" for its kind. */
export function problemSubject(problem: SyncProblem, noun: Noun): string {
  return problem.subject ?? kindCount(problem.kind, 1, noun);
}

export function problemLabel(problem: SyncProblem): string {
  return problem.status === 'held' ? 'Held:' : 'Refused:';
}

export function problemReason(problem: SyncProblem): string {
  return refusalReason(problem.error_code, problem.message);
}

/** Records waiting for an earlier one, and the refused and held rest, each in the order given. */
export function splitProblems(problems: readonly SyncProblem[]): { waiting: SyncProblem[]; refused: SyncProblem[] } {
  return {
    waiting: problems.filter((p) => p.error_code === WAITING_FOR_DEPENDENCY),
    refused: problems.filter((p) => p.error_code !== WAITING_FOR_DEPENDENCY),
  };
}

export function syncedNotice(summary: SyncSummary): string {
  return `Sent ${formatCount(summary.push.applied, 'record')} and received ${formatCount(summary.pull.changes, 'change')}.`;
}

export interface CheckLine {
  text: string;
  working: boolean;
}

export function connectionLines(check: ConnectionCheck): CheckLine[] {
  const state = (working: boolean) => (working ? 'working' : 'not reachable');
  let server = `Vorlek server: ${state(check.server)}`;
  if (!check.server && check.server_detail) server += ` (${check.server_detail.replaceAll('_', ' ')})`;
  const lines = [
    { text: `Internet: ${state(check.internet)}`, working: check.internet },
    { text: server, working: check.server },
  ];
  if (check.hub_address) {
    const hub = check.hub === true;
    lines.push({ text: `Store hub at ${check.hub_address}: ${state(hub)}`, working: hub });
  }
  return lines;
}
