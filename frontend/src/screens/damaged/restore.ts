// The line the damaged-store screen shows after a restore.
import { formatDayTime } from '../../lib/format';

/** The answer of "restore_latest_backup". */
export interface RestoredBackup {
  restored_from: string;
  backup_taken_at: number;
  damaged_copy: string;
  unsynced_entries_in_damaged_file: number | null;
}

export function restoredText(restored: RestoredBackup, now: number = Date.now()): string {
  const kept = restored.unsynced_entries_in_damaged_file;
  const line = `Restored the copy from ${formatDayTime(restored.backup_taken_at, now)}.`;
  return typeof kept === 'number' && kept > 0 ? `${line} ${kept} unsynced records kept for Vorlek support.` : line;
}
