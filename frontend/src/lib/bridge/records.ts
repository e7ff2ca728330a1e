// The records that cross the bridge in their JSON forms, as the till core writes them (snake_case keys).

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

// The object of arguments of one call; a key whose value is undefined is not sent.
export type CommandArgs = { [key: string]: unknown };

// A signed-in staff member, passed back to the core unchanged with every command that needs it.
export interface Session {
  session_uuid: string;
  staff_uuid: string;
  staff_name: string;
  role: string;
  permissions: string[];
  started_at: number;
  signed_in_offline: boolean;
}

// A manager's approval of one permission.
export interface Approval {
  approval_uuid: string;
  manager_staff_uuid: string;
  manager_name: string;
  permission: string;
  approved_at: number;
}

export interface DeviceRecord {
  device_uuid: string;
  device_code: string;
  device_name: string;
  branch_uuid: string;
  branch_code: string;
  branch_name: string | null;
  tenant_name: string;
  role: 'till' | 'hub' | 'till_and_hub';
  receipt_prefix: string;
  api_base_url: string;
}

// The answer of "state".
export interface DeviceStatus {
  enrolled: boolean;
  database: 'not_open' | 'healthy' | 'damaged';
  migration_pending: boolean;
  damaged_detail: string | null;
  device: DeviceRecord | null;
  bootstrapped: boolean;
  revoked: boolean;
  wipe_requested: boolean;
  outbox_depth: number;
  open_shift_uuid: string | null;
  schema_version: number;
  app_version: string;
  last_successful_sync_at: number | null;
  clock_offset_ms: number | null;
  online: boolean;
  offline_since: number | null;
  min_app_version: string | null;
  update_required: boolean;
}

// The answer of "restore_latest_backup".
export interface RestoredBackup {
  restored_from: string;
  backup_taken_at: number;
  damaged_copy: string;
  unsynced_entries_in_damaged_file: number | null;
}

// What a failed "restore_latest_backup" adds to its failure's detail as "restore": which data the till has now.
// "live": nothing was replaced. "backup": the backup was put in place before the failure, and the data it
// replaced is kept as `damaged_copy` (null when there was none). "none": the till's data was moved aside to
// `damaged_copy` and could not be moved back.
export type RestoreInPlace =
  | { store_in_place: 'live' }
  | ({ store_in_place: 'backup' } & Omit<RestoredBackup, 'damaged_copy'> & { damaged_copy: string | null })
  | { store_in_place: 'none'; damaged_copy: string };

// One till event: its kind under "event", then the kind's fields.
export interface TillEvent {
  event: string;
  [field: string]: unknown;
}

// One step of the first download.
export interface BootstrapProgress {
  entity: string;
  received: number;
  expected: number;
  pages: number;
  total_received: number;
  total_expected: number;
}
