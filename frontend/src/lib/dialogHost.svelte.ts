// What the shared dialogs need from the app: the scan router they hold while someone types, and the screen
// settings that give the length of a PIN. The app shell hands its app store over once, at start.
import type { ScanRouter } from './scanner';

export interface DialogHost {
  readonly scans: Pick<ScanRouter, 'hold'>;
  readonly settings: { readonly pin_length?: unknown } | null;
}

let host = $state.raw<DialogHost | null>(null);

export function useDialogHost(next: DialogHost | null): void {
  host = next;
}

export function dialogHost(): DialogHost | null {
  return host;
}

/** Digits in a PIN: the settings' `pin_length` when it is a positive whole number, else 4. */
export function pinLength(): number {
  const length = host?.settings?.pin_length;
  return typeof length === 'number' && Number.isInteger(length) && length > 0 ? length : 4;
}
