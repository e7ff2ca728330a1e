import { describe, expect, test } from 'vitest';
import { ApprovalsStore, managerLine } from './approvals.svelte';
import type { Approval } from './bridge';

const approval: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.points.void',
  approved_at: 1766000001000,
};

describe('manager requests', () => {
  test('the answer clears the request before the caller continues', async () => {
    const store = new ApprovalsStore();
    const asked = store.askManager('tenant.points.void', 'Void this sale.');
    expect(store.manager).toMatchObject({ permission: 'tenant.points.void', reason: 'Void this sale.' });
    store.manager!.resolve(approval);
    const answer = await asked;
    expect(store.manager).toBeNull();
    expect(answer).toBe(approval);
  });

  test('a second request replaces the first and answers it null', async () => {
    const store = new ApprovalsStore();
    const first = store.askManager('tenant.points.void', 'Void this sale.');
    const firstRequest = store.manager!;
    const second = store.askManager('tenant.pos.cash.pay_out', 'Pay out cash.');
    expect(await first).toBeNull();
    expect(store.manager?.reason).toBe('Pay out cash.');
    // A late answer to the replaced request leaves the new one open.
    firstRequest.resolve(approval);
    expect(store.manager?.reason).toBe('Pay out cash.');
    store.manager!.resolve(approval);
    expect(await second).toBe(approval);
  });
});

describe('confirmations', () => {
  test('cancel label and tone default to "Cancel" and primary; text to empty', () => {
    const store = new ApprovalsStore();
    void store.confirm({ title: 'Close Vorlek POS?', confirmLabel: 'Close' });
    expect(store.confirmation).toMatchObject({
      title: 'Close Vorlek POS?',
      text: '',
      confirmLabel: 'Close',
      cancelLabel: 'Cancel',
      tone: 'primary',
    });
  });

  test('given labels and tone are kept', () => {
    const store = new ApprovalsStore();
    void store.confirm({ title: 'T', text: 'x', confirmLabel: 'Delete', cancelLabel: 'Keep', tone: 'danger' });
    expect(store.confirmation).toMatchObject({ text: 'x', cancelLabel: 'Keep', tone: 'danger' });
  });

  test('the answer clears the confirmation before the caller continues', async () => {
    const store = new ApprovalsStore();
    const asked = store.confirm({ title: 'T', confirmLabel: 'OK' });
    store.confirmation!.resolve(true);
    expect(await asked).toBe(true);
    expect(store.confirmation).toBeNull();
  });

  test('a second confirmation replaces the first and answers it false', async () => {
    const store = new ApprovalsStore();
    const first = store.confirm({ title: 'First', confirmLabel: 'OK' });
    const second = store.confirm({ title: 'Second', confirmLabel: 'OK' });
    expect(await first).toBe(false);
    expect(store.confirmation?.title).toBe('Second');
    store.confirmation!.resolve(true);
    expect(await second).toBe(true);
  });

  test('a manager request and a confirmation are open together', () => {
    const store = new ApprovalsStore();
    void store.askManager('tenant.points.void', 'Void this sale.');
    void store.confirm({ title: 'T', confirmLabel: 'OK' });
    expect(store.manager).not.toBeNull();
    expect(store.confirmation).not.toBeNull();
  });
});

describe('the line under the reason', () => {
  test.each([
    ['tenant.pos.shifts.manage', 'A manager who can manage shifts and the cash drawer types their PIN.'],
    ['tenant.points.award', 'A manager who can take orders types their PIN.'],
    ['tenant.no.such', 'A manager who can  types their PIN.'],
    ['toString', 'A manager who can  types their PIN.'],
  ])('%s', (permission, line) => {
    expect(managerLine(permission)).toBe(line);
  });
});
