// What the frame writes around the screens: banner and strip texts, the idle limit and the wipe notice. Read
// from the app store's fields, so the panels stay plain markup.
import type { DeviceStatus } from '../../lib/bridge';
import type { LocalPreferences, NoticeTone, ScreenSettings } from '../../lib/appStore.svelte';
import { formatCount, formatDayTime } from '../../lib/format';

// The till has to be offline this long before the banner says so; short drops pass unseen.
const OFFLINE_BANNER_AFTER_MS = 30000;
const CLOCK_OFF_LIMIT_MS = 300000;
const DEFAULT_IDLE_MINUTES = 10;

export interface Banner {
  tone: 'error' | 'warning';
  text: string;
}

export interface BannerSource {
  tillState: DeviceStatus | null;
  settings: ScreenSettings | null;
  now: number;
  tokenRejected: boolean;
  diskFull: boolean;
  backupFailed: boolean;
  noun: string;
  Noun: string;
}

/** The one banner about the till as a whole: switched off, or offline for a while. */
export function mainBanner(source: BannerSource): Banner | null {
  const state = source.tillState;
  if (state === null) return null;
  if (state.revoked) {
    const business = source.settings?.business_name || state.device?.tenant_name || 'the business';
    return { tone: 'error', text: `This till was switched off by ${business}. Cash only.` };
  }
  if (!state.online && state.offline_since !== null && source.now - state.offline_since > OFFLINE_BANNER_AFTER_MS) {
    const depth = state.outbox_depth ?? 0;
    const waiting = depth > 0 ? ` ${formatCount(depth, 'record')} waiting to sync.` : '';
    return { tone: 'warning', text: `Offline.${waiting}` };
  }
  return null;
}

/** The warnings under the main banner, in the order they are shown. */
export function warningBanners(source: BannerSource): string[] {
  const state = source.tillState;
  const warnings: string[] = [];
  if (state?.update_required) warnings.push('Update required. Close this shift, then update.');
  if (state?.migration_pending) warnings.push('Close the shift to install the update.');
  if (source.tokenRejected) warnings.push('Vorlek no longer accepts this till. Set it up again.');
  if (state?.wipe_requested) warnings.push(`This till is being wiped. Finish the current ${source.noun}.`);
  const offset = state?.clock_offset_ms;
  if (typeof offset === 'number' && Math.abs(offset) > CLOCK_OFF_LIMIT_MS) {
    const minutes = Math.round(Math.abs(offset) / 60000);
    warnings.push(`This till's clock is ${minutes} minutes off. Ask a manager to set the time.`);
  }
  if (source.diskFull) {
    warnings.push(`The disk is almost full. ${source.Noun}s stop saving when it is full. Free some space.`);
  }
  if (source.backupFailed) {
    warnings.push('The last backup failed. Send diagnostics from Sync status to Vorlek support.');
  }
  return warnings;
}

/** "BR1-T01", or empty without a device. */
export function tillCode(state: DeviceStatus | null): string {
  const device = state?.device;
  return device ? `${device.branch_code}-${device.device_code}` : '';
}

export function connectionText(state: DeviceStatus | null, now: number): string {
  if (state === null) return '';
  if (state.online) return 'Online';
  const since = state.offline_since ?? state.last_successful_sync_at;
  return since === null || since === undefined ? 'Offline' : `Offline since ${formatDayTime(since, now)}`;
}

export function outboxDepth(state: DeviceStatus | null): number {
  return state?.outbox_depth ?? 0;
}

export function depthText(depth: number): string {
  return depth === 0 ? 'Synced' : formatCount(depth, 'waiting to sync', 'waiting to sync');
}

/** The idle time after which a signed-in till locks: this till's own choice, else the business's, else 10 minutes. */
export function idleLimitMs(preferences: LocalPreferences | null, settings: ScreenSettings | null): number {
  const minutes = preferences?.inactivity_minutes ?? settings?.inactivity_minutes ?? DEFAULT_IDLE_MINUTES;
  return minutes * 60000;
}

export function wipeNotice(lost: number): { text: string; tone: NoticeTone } {
  return {
    tone: 'warning',
    text: lost > 0 ? `This till was wiped. ${lost} unsynced records kept for Vorlek support.` : 'This till was wiped.',
  };
}

export interface Box {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

// The notices' usual distance from the foot of the window, and their gap to a button bar they stand above.
export const NOTICES_MARGIN_PX = 16;
const NOTICES_GAP_PX = 8;

/**
 * How far above the foot of a window `windowHeight` tall the notices column (`column`: its sides and height) sits:
 * the usual margin, or higher, just clear of each button bar it would cover there.
 */
export function noticesBottom(windowHeight: number, column: { left: number; right: number; height: number }, bars: Box[]): number {
  const top = windowHeight - NOTICES_MARGIN_PX - column.height;
  let bottom = NOTICES_MARGIN_PX;
  for (const bar of bars) {
    const shown = bar.right > bar.left && bar.bottom > bar.top;
    const across = bar.left < column.right && bar.right > column.left;
    const under = bar.bottom > top && bar.top < windowHeight - NOTICES_MARGIN_PX;
    if (shown && across && under) bottom = Math.max(bottom, windowHeight - bar.top + NOTICES_GAP_PX);
  }
  return bottom;
}
