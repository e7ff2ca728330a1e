// The lines the damaged-store screen shows after a restore, and those every blocking screen shows after a
// restore that failed.
import type { RestoredBackup, RestoreInPlace } from '../../lib/bridge';
import { formatDayTime } from '../../lib/format';

export type { RestoredBackup } from '../../lib/bridge';

export function restoredText(restored: RestoredBackup, now: number = Date.now()): string {
  const kept = restored.unsynced_entries_in_damaged_file;
  const line = `Restored the copy from ${formatDayTime(restored.backup_taken_at, now)}.`;
  return typeof kept === 'number' && kept > 0 ? `${line} ${kept} unsynced records kept for Vorlek support.` : line;
}

/** What a failed restore left in place, as sentences; none for a failure that says nothing of it. */
export function restoreInPlaceLines(restore: RestoreInPlace, now: number = Date.now()): string[] {
  switch (restore.store_in_place) {
    case 'live':
      return ['Nothing was replaced: the till\'s data is as it was.'];
    case 'none':
      return [
        `The till's data was moved to ${restore.damaged_copy} and could not be moved back.`,
        'Contact Vorlek support before you restore again.',
      ];
    case 'backup': {
      const lines = [`The copy from ${formatDayTime(restore.backup_taken_at, now)} is now the till's data.`];
      const kept = restore.unsynced_entries_in_damaged_file;
      if (restore.damaged_copy === null) return lines;
      if (kept === null) {
        lines.push(
          `The data it replaced is kept as ${restore.damaged_copy}; its unsynced records could not be counted. Keep that file for Vorlek support.`,
        );
      } else if (kept > 0) {
        lines.push(
          `The data it replaced is kept as ${restore.damaged_copy}, with ${kept} unsynced ${kept === 1 ? 'record' : 'records'}. Keep that file for Vorlek support.`,
        );
      } else {
        lines.push(`The data it replaced is kept as ${restore.damaged_copy}.`);
      }
      return lines;
    }
  }
}
