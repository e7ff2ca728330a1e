// Dialogs of the sale screen that other parts of the till own: each registers its component here, and the sale
// screen's keys and menu entries for it act once it is registered.
import type { Component } from 'svelte';
import type { Approval } from '../../lib/bridge';

export interface SaleDialogProps {
  onclose: () => void;
}

export interface CashDialogProps extends SaleDialogProps {
  start: 'menu' | 'x_report';
  onclose_shift: () => void;
}

export interface RecallDialogProps extends SaleDialogProps {
  /** The sale screen's age question for lines of a resumed sale; a no removes them. */
  checkAgeOfLines: (indexes: number[]) => Promise<boolean>;
}

export interface SettingsDialogProps extends SaleDialogProps {
  approval: Approval | null;
}

export interface SaleDialogComponents {
  customer: Component<SaleDialogProps>;
  park: Component<SaleDialogProps>;
  recall: Component<RecallDialogProps>;
  returns: Component<SaleDialogProps>;
  cash: Component<CashDialogProps>;
  settings: Component<SettingsDialogProps>;
}

export type SaleDialogKind = keyof SaleDialogComponents;

const registered: Partial<SaleDialogComponents> = {};

export function useSaleDialog<K extends SaleDialogKind>(kind: K, component: SaleDialogComponents[K] | null): void {
  if (component === null) delete registered[kind];
  else registered[kind] = component;
}

export function saleDialog<K extends SaleDialogKind>(kind: K): SaleDialogComponents[K] | null {
  return registered[kind] ?? null;
}
