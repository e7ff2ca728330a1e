// Moving a till to another business: the record that survives a reload while the move is under way, the count
// of unsaved work that signing the till out would lose, and the phrase a person types to accept that loss.
import { tillCommands } from './bridge';

/** Where the till is moving to (`server`, a back-office address) and the name of the business it leaves. */
export interface SwitchingRecord {
  server: string;
  from: string;
}

export interface UnsavedWork {
  records: number;
  parked: number;
}

export const SWITCHING_KEY = 'vorlek-till.switching-business';

/** The back office address the setup wizard starts with: the build setting VITE_VORLEK_DEFAULT_SERVER, else empty. */
export const defaultServer: string =
  (import.meta.env.VITE_VORLEK_DEFAULT_SERVER as string | undefined) || '';

export function recordsPhrase(n: number): string {
  return n === 1 ? '1 RECORD' : `${n} RECORDS`;
}

export function suspendedSalesPhrase(n: number): string {
  return n === 1 ? '1 SUSPENDED SALE' : `${n} SUSPENDED SALES`;
}

/** What must be typed to sign the till out while work would be lost; null when nothing would be. */
export function switchConfirmationPhrase({ records, parked }: UnsavedWork): string | null {
  if (records > 0 && parked > 0) return `DELETE ${recordsPhrase(records)} AND ${suspendedSalesPhrase(parked)}`;
  if (records > 0) return `DELETE ${recordsPhrase(records)}`;
  if (parked > 0) return `DELETE ${suspendedSalesPhrase(parked)}`;
  return null;
}

export async function countUnsavedWork(): Promise<UnsavedWork> {
  const [records, parked] = await Promise.all([
    tillCommands.unsyncedRecordCount<number>(),
    tillCommands.parkedSales<unknown[]>(),
  ]);
  return { records, parked: parked.length };
}

/** Online, a sync pass first lowers the count; its failure only means the count stays higher. */
export async function syncThenCount(online: boolean): Promise<UnsavedWork> {
  if (online) await tillCommands.syncNow().catch(() => undefined);
  return countUnsavedWork();
}

/** An address as people read it: host and path, without the scheme and trailing slashes. */
export function serverLabel(address: string): string {
  let parsed: URL | null = null;
  try {
    parsed = new URL(address);
  } catch {
    // Not an address: shown as typed, less the scheme.
  }
  // "office.example:8443" parses with "office.example" as its scheme; without a host it is no address here.
  const text = parsed?.host ? parsed.host + parsed.pathname : address.replace(/^https?:\/\//i, '');
  return text.replace(/\/+$/, '');
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Keeps the record across a reload of the page; null forgets it. */
export function rememberSwitch(record: SwitchingRecord | null): void {
  try {
    const store = storage();
    if (!store) throw new Error('no local storage');
    if (record === null) store.removeItem(SWITCHING_KEY);
    else store.setItem(SWITCHING_KEY, JSON.stringify({ server: record.server, from: record.from }));
  } catch {
    console.warn('The till could not remember the server it is switching on.');
  }
}

export function recallSwitch(): SwitchingRecord | null {
  try {
    const text = storage()?.getItem(SWITCHING_KEY);
    if (text == null) return null;
    const value: unknown = JSON.parse(text);
    if (typeof value !== 'object' || value === null) return null;
    const { server, from } = value as { server?: unknown; from?: unknown };
    if (typeof server !== 'string' || typeof from !== 'string') return null;
    return { server, from };
  } catch {
    return null;
  }
}
