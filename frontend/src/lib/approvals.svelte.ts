// Manager approvals and yes-or-no questions, asked from any screen and answered by the dialogs that
// ApprovalDialogs shows. The store holds at most one of each; a second request replaces the first on screen
// and answers it (null or false), so no caller waits for ever.
import type { Approval } from './bridge';

export interface ManagerRequest {
  readonly permission: string;
  readonly reason: string;
  readonly resolve: (approval: Approval | null) => void;
}

export type ConfirmTone = 'primary' | 'danger';

export interface ConfirmOptions {
  title: string;
  text?: string;
  confirmLabel: string;
  cancelLabel?: string;
  tone?: ConfirmTone;
}

export interface Confirmation {
  readonly title: string;
  readonly text: string;
  readonly confirmLabel: string;
  readonly cancelLabel: string;
  readonly tone: ConfirmTone;
  readonly resolve: (confirmed: boolean) => void;
}

/** The words that complete "A manager who can {words} types their PIN." */
export const permissionLabels: Readonly<Record<string, string>> = {
  'tenant.staff.activity.view': 'change prices and give discounts',
  'tenant.staff.pins.manage': 'unlock staff',
  'tenant.points.void': 'approve voids and returns',
  'tenant.visits.edit': 'edit sales',
  'tenant.stock.manage': 'manage stock',
  'tenant.customers.enrol': 'add customers',
  'tenant.points.redeem.confirm': 'confirm rewards',
  'tenant.pos.devices.manage': 'change till settings',
  'tenant.pos.shifts.view': 'see shifts',
  'tenant.pos.shifts.view_expected': 'see expected cash',
  'tenant.pos.shifts.manage': 'manage shifts and the cash drawer',
  'tenant.pos.cash.pay_out': 'pay cash out of the drawer',
  'tenant.pos.weights.type_in': 'allow a typed weight',
  'tenant.pos.sent_lines.void': 'take off dishes already sent to the kitchen',
  'tenant.pos.tables.transfer': 'move a bill to another waiter',
  'tenant.pos.tabs.left_unpaid': 'record a bill left unpaid',
  'tenant.points.award': 'take orders',
  'tenant.reservations.manage': 'look after reservations',
};

/** The sentence under the reason in the manager dialog; a permission outside the table leaves the words empty. */
export function managerLine(permission: string): string {
  const words = Object.hasOwn(permissionLabels, permission) ? permissionLabels[permission] : '';
  return `A manager who can ${words} types their PIN.`;
}

/** Digits in a manager's PIN: the screen settings' `pin_length` when it is a positive whole number, else 4. */
export function pinLengthOf(settings: { readonly pin_length?: unknown } | null): number {
  const length = settings?.pin_length;
  return typeof length === 'number' && Number.isInteger(length) && length > 0 ? length : 4;
}

export class ApprovalsStore {
  manager = $state.raw<ManagerRequest | null>(null);
  confirmation = $state.raw<Confirmation | null>(null);

  /** An approval, or null when the dialog is closed without one. */
  askManager(permission: string, reason: string): Promise<Approval | null> {
    this.manager?.resolve(null);
    return new Promise((settle) => {
      const request: ManagerRequest = {
        permission,
        reason,
        resolve: (approval) => {
          // A replaced request must not clear the one that replaced it.
          if (this.manager === request) this.manager = null;
          settle(approval);
        },
      };
      this.manager = request;
    });
  }

  /** True when confirmed; false when cancelled or closed. */
  confirm(options: ConfirmOptions): Promise<boolean> {
    this.confirmation?.resolve(false);
    return new Promise((settle) => {
      const confirmation: Confirmation = {
        title: options.title,
        text: options.text ?? '',
        confirmLabel: options.confirmLabel,
        cancelLabel: options.cancelLabel ?? 'Cancel',
        tone: options.tone ?? 'primary',
        resolve: (confirmed) => {
          if (this.confirmation === confirmation) this.confirmation = null;
          settle(confirmed);
        },
      };
      this.confirmation = confirmation;
    });
  }
}

export const approvalsStore = new ApprovalsStore();
