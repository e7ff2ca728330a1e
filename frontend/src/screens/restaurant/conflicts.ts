// The texts of the dialogs that settle bills changed on other devices and dishes left on no bill, and what
// voiding or a left-unpaid mark needs.
import { formatTime } from '../../lib/format';
import type { TabConflict, TabView } from '../../lib/restaurantRecords';
import { anyLineSent } from './billMenu';

const LEFT_UNPAID = 'tab.left_unpaid';

const CLOSED_HOW: Readonly<Record<string, string>> = {
  paid_elsewhere: 'paid on another device',
  unpaid: 'marked left without paying',
  voided: 'voided on another device',
  merged: 'merged into another bill',
};

/** How the bill the dishes were on was closed. */
export function orphanedHow(closedReason: string | null | undefined): string {
  return closedReason && Object.hasOwn(CLOSED_HOW, closedReason) ? CLOSED_HOW[closedReason] : 'closed on another device';
}

export function isLeftUnpaid(conflict: Pick<TabConflict, 'kind'>): boolean {
  return conflict.kind === LEFT_UNPAID;
}

/** "Voided by Otieno at 14:05: Wrong table": what this till tried. */
export function conflictText(conflict: TabConflict): string {
  const what = isLeftUnpaid(conflict) ? 'Marked left without paying' : 'Voided';
  const reason = conflict.reason ? `: ${conflict.reason}` : '';
  return `${what} by ${conflict.attempted_by_name} at ${formatTime(conflict.attempted_at)}${reason}`;
}

export interface NeededRight {
  permission: string;
  reason: string;
}

/**
 * The right that voiding a bill, or recording that its guests left without paying, needs, with the manager's
 * reason; null when none: a void needs one only once a dish was sent.
 */
export function closingRight(bill: Pick<TabView, 'lines' | 'summary'>, leftUnpaid: boolean): NeededRight | null {
  const place = bill.summary.place;
  if (leftUnpaid) return { permission: 'tenant.pos.tabs.left_unpaid', reason: `${place} left without paying.` };
  if (anyLineSent(bill)) return { permission: 'tenant.pos.sent_lines.void', reason: `Void ${place}.` };
  return null;
}
