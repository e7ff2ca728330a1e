// The till section's texts: who this till is and where its update stands.
import type { DeviceStatus } from '../../lib/bridge';
import { formatDayTime } from '../../lib/format';
import type { UpdateState } from '../../lib/updater.svelte';

export interface UpdateView {
  state: UpdateState;
  version: string | null;
  lastChecked: number | null;
  shiftOpen: boolean;
}

export function updateStatusText({ state, version, lastChecked, shiftOpen }: UpdateView, now = Date.now()): string {
  switch (state) {
    case 'checking':
      return 'Checking…';
    case 'none':
      return lastChecked === null ? 'Latest version' : `Latest version, checked ${formatDayTime(lastChecked, now)}`;
    case 'downloading':
      return `Downloading version ${version ?? ''}…`;
    case 'ready':
      return shiftOpen ? `Version ${version ?? ''} installs after the shift closes.` : `Installing version ${version ?? ''}…`;
    case 'failed':
      return 'Could not reach the update server.';
    default:
      return '';
  }
}

export interface TillFact {
  label: string;
  value: string;
}

export function tillFacts(state: DeviceStatus): TillFact[] {
  const device = state.device;
  if (!device) return [];
  return [
    { label: 'Till name', value: device.device_name },
    { label: 'Till code', value: `${device.branch_code}-${device.device_code}` },
    { label: 'Branch', value: device.branch_name || device.branch_code },
    { label: 'Business', value: device.tenant_name },
    { label: 'App version', value: state.app_version },
    { label: 'Receipts start with', value: device.receipt_prefix },
  ];
}
