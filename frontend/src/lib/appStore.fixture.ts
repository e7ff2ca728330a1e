// Records and a fake till core for the app store's unit tests.
import type { LocalPreferences, ScreenSettings, ShiftSummary } from './appStore.svelte';
import type { DeviceStatus, Session } from './bridge';
import { PLUGIN_KEY_PREFIX } from './bridge/invoke';
import { RecordingTransport } from './bridge/recording_transport';
import { useTransport } from './bridge/transport';

export function deviceStatus(fields: Partial<DeviceStatus> = {}): DeviceStatus {
  return {
    enrolled: true,
    database: 'healthy',
    migration_pending: false,
    damaged_detail: null,
    device: {
      device_uuid: 'dev-1',
      device_code: 'T01',
      device_name: 'Front till',
      branch_uuid: 'br-1',
      branch_code: 'NBO',
      branch_name: 'Westlands',
      tenant_name: 'Mama Oliech',
      role: 'till',
      receipt_prefix: 'T01',
      api_base_url: 'https://office.example/api/v1',
    },
    bootstrapped: true,
    revoked: false,
    wipe_requested: false,
    outbox_depth: 0,
    open_shift_uuid: null,
    schema_version: 40,
    app_version: '0.4.2',
    last_successful_sync_at: null,
    clock_offset_ms: null,
    online: true,
    offline_since: null,
    min_app_version: null,
    update_required: false,
    ...fields,
  };
}

export function screenSettings(fields: Partial<ScreenSettings> = {}): ScreenSettings {
  return {
    business_name: 'Mama Oliech',
    capabilities: [],
    payment_methods: [],
    kitchen_screen_stations: [],
    kitchen_screen_blocked: null,
    inactivity_minutes: null,
    ...fields,
  };
}

export function localPreferences(fields: Partial<LocalPreferences> = {}): LocalPreferences {
  return {
    theme: 'light',
    text_size: 100,
    scanner_suffix: 'enter',
    scanner_max_gap_ms: 30,
    scanner_min_length: 6,
    inactivity_minutes: null,
    full_screen: true,
    update_channel: 'stable',
    setup_completed: true,
    ...fields,
  };
}

export function staffSession(fields: Partial<Session> = {}): Session {
  return {
    session_uuid: 'sess-1',
    staff_uuid: 'staff-1',
    staff_name: 'Wanjiru',
    role: 'cashier',
    permissions: [],
    started_at: 1766000000000,
    signed_in_offline: false,
    ...fields,
  };
}

export function openShift(staffUuid: string): ShiftSummary {
  return { shift_uuid: 'shift-1', staff_uuid: staffUuid };
}

/** What an enrolled, set-up till answers to the loads of a refresh. */
export function refreshAnswers(): Record<string, unknown> {
  return {
    state: deviceStatus(),
    screen_settings: screenSettings(),
    local_preferences: localPreferences(),
    current_shift: null,
    quick_sign_in_on: false,
    open_exchange: null,
    till_lock: null,
  };
}

export function refusal(code: string, message = code, detail: object = {}): { code: string; message: string; detail: object } {
  return { code, message, detail };
}

/** A refusal of a command: its code, or its code with the error's detail. */
export type Refusal = string | { code: string; detail: object };

export function refusalOf(refused: Refusal): { code: string; message: string; detail: object } {
  return typeof refused === 'string' ? refusal(refused) : refusal(refused.code, refused.code, refused.detail);
}

/**
 * Answers each command from `answers` by its name; a command not listed is refused as the core refuses a
 * command it does not know. `refusals` lists the commands refused with a code (and a detail), `hanging` those that never
 * answer. The shell's own keys ("plugin:window|…") are answered from `shell` (an Error is thrown); any
 * other is refused.
 */
export class FakeTill {
  readonly transport = new RecordingTransport();
  answers: Record<string, unknown> = {};
  refusals: Record<string, Refusal> = {};
  hanging = new Set<string>();
  shell: Record<string, unknown> = {};

  constructor() {
    this.transport.answerWith((call) => {
      if (!call.key.startsWith(PLUGIN_KEY_PREFIX)) {
        if (!Object.hasOwn(this.shell, call.key)) throw new Error(`${call.key} not allowed`);
        const answer = this.shell[call.key];
        if (answer instanceof Error) throw answer;
        return answer;
      }
      const name = call.key.slice(PLUGIN_KEY_PREFIX.length);
      if (this.hanging.has(name)) return new Promise(() => {});
      if (Object.hasOwn(this.refusals, name)) throw refusalOf(this.refusals[name]);
      if (!Object.hasOwn(this.answers, name)) throw refusal('unknown', `Command ${name} not found`);
      return this.answers[name];
    });
    useTransport(this.transport);
  }

  /** A till that is enrolled, set up and answers every load. */
  ready(): this {
    this.answers = { ...refreshAnswers(), sync_now: { push: 0, pull: 0 }, sign_out: null, lock_till: null };
    return this;
  }

  commands(): string[] {
    return this.transport.calls.map((call) => call.key.slice(PLUGIN_KEY_PREFIX.length));
  }

  argsOf(command: string): { [key: string]: unknown } | undefined {
    return this.transport.calls.find((call) => call.key === PLUGIN_KEY_PREFIX + command)?.args;
  }

  close(): void {
    useTransport(null);
  }
}

/** Local storage as the web view keeps it, for one test. */
export class MemoryStorage {
  readonly items = new Map<string, string>();
  refuse = false;
  getItem(key: string): string | null {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string): void {
    if (this.refuse) throw new Error('quota exceeded');
    this.items.set(key, value);
  }
  removeItem(key: string): void {
    if (this.refuse) throw new Error('storage disabled');
    this.items.delete(key);
  }
}
