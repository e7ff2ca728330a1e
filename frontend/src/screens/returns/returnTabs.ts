// The parts of the returns-and-voids dialog that the return screens own: what the return tab shows once a sale
// is chosen, and the "Bottles back" tab. Each registers its component here; without one the dialog goes without.
import type { Component } from 'svelte';

/**
 * What the return tab hands on: a chosen sale, or a receipt number as the cashier typed or scanned it. `listed`
 * marks typed text that the sales on screen were loaded for, so a miss means the cashier should pick from them.
 */
export type ReturnLookup =
  | { kind: 'sale'; saleUuid: string }
  | { kind: 'typed'; text: string; listed?: boolean }
  | { kind: 'scanned'; text: string };

export interface ReturnDetailProps {
  lookup: ReturnLookup;
  /** Back to the search and the list of sales. */
  onback: () => void;
  /** Closes the whole dialog, as "Back to {noun}" does. */
  onclose: () => void;
  /** A return was recorded: the list of sales is out of date. */
  onreturned?: () => void;
  /** The find for this lookup has ended, the sale shown or not. */
  onfound?: (lookup: ReturnLookup) => void;
}

export interface BottlesTabProps {
  /** The till's deposit items as "deposit_items" answered them when the dialog opened. */
  depositItems: unknown[];
  onclose: () => void;
}

export interface ReturnTabComponents {
  detail: Component<ReturnDetailProps>;
  bottles: Component<BottlesTabProps>;
}

const registered: Partial<ReturnTabComponents> = {};

export function useReturnTab<K extends keyof ReturnTabComponents>(kind: K, component: ReturnTabComponents[K] | null): void {
  if (component === null) delete registered[kind];
  else registered[kind] = component;
}

export function returnTab<K extends keyof ReturnTabComponents>(kind: K): ReturnTabComponents[K] | null {
  return registered[kind] ?? null;
}
