// The setup wizard's steps, stages and the texts worked out from its state; no screen code.
import type { DeviceStatus } from '../../lib/bridge';
import { defaultServer } from '../../lib/switching';

export type Step = 'welcome' | 'approve' | 'download' | 'printer' | 'drawer' | 'scanner' | 'done';

export const STEPS: readonly Step[] = ['welcome', 'approve', 'download', 'printer', 'drawer', 'scanner', 'done'];

export const STAGE_LABELS = ['This computer', 'Approval', 'Shop data', 'Devices', 'Ready'] as const;

const STAGE_OF: Record<Step, number> = {
  welcome: 0,
  approve: 1,
  download: 2,
  printer: 3,
  drawer: 3,
  scanner: 3,
  done: 4,
};

/** Stage index counted from 0. */
export function stageOf(step: Step): number {
  return STAGE_OF[step];
}

/** The back office of the till's own business; a build may name another. */
export const PRODUCTION_SERVER = defaultServer || 'https://api.vorlek.co.ke/api/v1';
export const EXAMPLE_SERVER = 'https://vorlek.example.com/api/v1';

// The device steps in order. The drawer only follows a chosen printer, but it keeps its place in the count
// when the printer is skipped, so that the count reads the same forwards and back.
const DEVICE_STEPS: readonly Step[] = ['printer', 'drawer', 'scanner'];

/** "Device 2 of 3" for a device step, else null. */
export function deviceDetail(step: Step): string | null {
  const at = DEVICE_STEPS.indexOf(step);
  return at < 0 ? null : `Device ${at + 1} of ${DEVICE_STEPS.length}`;
}

/** The share of the rail filled, 0 to 1. */
export function railProgress(step: Step): number {
  if (step === 'done') return 1;
  const at = DEVICE_STEPS.indexOf(step);
  const part = at < 0 ? 0.5 : (at + 1) / (DEVICE_STEPS.length + 1);
  return (stageOf(step) + part) / 5;
}

/** Where a move really goes: enrolment cannot be done twice. */
export function redirected(step: Step, state: DeviceStatus | null): Step {
  if ((step === 'welcome' || step === 'approve') && state?.enrolled) return state.bootstrapped ? 'printer' : 'download';
  return step;
}

export function firstStep(state: DeviceStatus | null, switching: boolean): Step {
  if (state?.enrolled) return state.bootstrapped ? 'printer' : 'download';
  return switching ? 'approve' : 'welcome';
}

/** An approval code as people type it: upper case, split in two halves unless it carries its own "-". */
export function codeDisplay(code: string): string {
  const upper = code.toUpperCase();
  if (upper.includes('-')) return upper;
  const plain = upper.replace(/[^\p{L}\p{N}]/gu, '');
  const chars = Array.from(plain);
  const half = Math.ceil(chars.length / 2);
  return `${chars.slice(0, half).join('')}-${chars.slice(half).join('')}`;
}

export function secondsLeft(expiresAt: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAt - now) / 1000));
}

export function expiryLine(expiresAt: number, now: number): string {
  const s = secondsLeft(expiresAt, now);
  if (s > 60) return `Code expires in ${Math.ceil(s / 60)} minutes.`;
  if (s > 0) return `Code expires in ${s} seconds.`;
  return 'This code has expired.';
}

export type TypedServer = { ok: true; address: string } | { ok: false; problem: string };

const ADDRESS_SHAPE = /^https?:\/\/[^\s/]+(\/.*)?$/i;

/** The back office address from what was typed in the other-server field. */
export function typedServer(typed: string): TypedServer {
  const text = typed.trim().replace(/\/+$/, '');
  if (!ADDRESS_SHAPE.test(text)) return { ok: false, problem: `Type the full address, like ${EXAMPLE_SERVER}` };
  if (!/^https:\/\//i.test(text)) return { ok: false, problem: 'The address must start with https://.' };
  return { ok: true, address: text.endsWith('/api/v1') ? text : `${text}/api/v1` };
}

/** Host and path of the approval page, as it is printed for the owner to type. */
export function approvalPageLabel(uri: string): string {
  return uri.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/\/+$/, '');
}
