// @vitest-environment jsdom
// The confirmation that signs the till out of its business, on a fake till.
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from './appStore.svelte';
import { deviceStatus, FakeTill, screenSettings, staffSession } from './appStore.fixture';
import { errorMessage } from './errorTexts';
import SignOutOfTillDialog from './SignOutOfTillDialog.svelte';
import { recallSwitch, type UnsavedWork } from './switching';

const session = staffSession({ staff_name: 'Achieng', permissions: ['tenant.pos.devices.manage'] });

let till: FakeTill;
let shown: Record<string, unknown> | null = null;
let oncancel: ReturnType<typeof vi.fn>;
let onsignedout: ReturnType<typeof vi.fn>;

function open(lost: UnsavedWork, extra: Record<string, unknown> = {}) {
  shown = mount(SignOutOfTillDialog as never, {
    target: document.body,
    props: {
      title: 'Sign out of this till',
      confirmLabel: 'Sign out of this till',
      deleteLabel: 'Delete and sign out',
      session,
      approval: null,
      lost,
      clean: 'Everything is synced.',
      oncancel,
      onsignedout,
      ...extra,
    },
  });
  flushSync();
}

async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

function dangerButton(): HTMLButtonElement {
  return document.querySelector<HTMLButtonElement>('button.btn-danger')!;
}

function field(): HTMLInputElement | null {
  return document.querySelector<HTMLInputElement>('input[type="text"]');
}

function typeInto(text: string) {
  const input = field()!;
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function lines(): string[] {
  return Array.from(document.querySelectorAll('.content p'), (p) => p.textContent!.trim());
}

function label(): string | null {
  return document.querySelector('label .label')?.textContent ?? null;
}

beforeEach(() => {
  till = new FakeTill().ready();
  // Once signed out, the till reads as not set up.
  till.answers.state = deviceStatus({ enrolled: false, device: null });
  till.answers.sign_out_of_till = null;
  appStore.tillState = deviceStatus();
  appStore.useSettings(screenSettings());
  oncancel = vi.fn();
  onsignedout = vi.fn();
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  appStore.switchBusiness(null);
  appStore.forgetTill();
  appStore.tillState = null;
  till.close();
});

describe('what must be typed', () => {
  test.each([
    { lost: { records: 0, parked: 0 }, phrase: null, button: 'Sign out of this till' },
    { lost: { records: 1, parked: 0 }, phrase: 'DELETE 1 RECORD', button: 'Delete and sign out' },
    { lost: { records: 0, parked: 1 }, phrase: 'DELETE 1 SUSPENDED SALE', button: 'Delete and sign out' },
    {
      lost: { records: 3, parked: 2 },
      phrase: 'DELETE 3 RECORDS AND 2 SUSPENDED SALES',
      button: 'Delete and sign out',
    },
  ])('$lost.records records and $lost.parked suspended: $phrase', ({ lost, phrase, button }) => {
    open(lost);
    expect(dangerButton().textContent!.trim()).toBe(button);
    if (phrase === null) {
      expect(lines()).toEqual(['Everything is synced.']);
      expect(field()).toBeNull();
      expect(dangerButton().disabled).toBe(false);
    } else {
      expect(label()).toBe(`To delete anyway, type ${phrase}`);
      expect(field()!.getAttribute('autocomplete')).toBe('off');
      expect(document.activeElement).toBe(field());
      expect(dangerButton().disabled).toBe(true);
    }
  });

  test.each([
    { typed: 'delete 1 record', enabled: false },
    { typed: 'DELETE 1 RECORDS', enabled: false },
    { typed: 'DELETE 1 RECORD', enabled: true },
    { typed: '  DELETE 1 RECORD  ', enabled: true },
  ])('typing "$typed" enables the button: $enabled', ({ typed, enabled }) => {
    open({ records: 1, parked: 0 });
    typeInto(typed);
    expect(dangerButton().disabled).toBe(!enabled);
  });
});

describe('what is at risk', () => {
  test('counts with thousands separators and advice lines', () => {
    open({ records: 1234, parked: 2 });
    expect(lines()).toEqual([
      '1,234 records not synced yet.',
      '2 suspended sales.',
      'Connect to the internet to sync them.',
      'Resume and finish them first.',
    ]);
  });

  test('one of each in the singular, with the business word for a sale', () => {
    appStore.useSettings(screenSettings({ capabilities: ['service_items'] }));
    open({ records: 1, parked: 1 });
    expect(lines().slice(0, 2)).toEqual(['1 record not synced yet.', '1 suspended visit.']);
  });

  test('the brief form leaves out the advice', () => {
    open({ records: 4, parked: 1 }, { brief: true });
    expect(lines()).toEqual(['4 records not synced yet.', '1 suspended sale.']);
  });
});

describe('signing out', () => {
  test('passes the untrimmed typed text and the switch record, then reports the till signed out', async () => {
    const switching = { server: 'https://office.example/api/v1', from: 'Mama Oliech' };
    open({ records: 1, parked: 0 }, { switching });
    typeInto(' DELETE 1 RECORD');
    dangerButton().click();
    await settle();
    expect(till.argsOf('sign_out_of_till')).toEqual({
      session,
      approval: null,
      typedConfirmation: ' DELETE 1 RECORD',
    });
    expect(onsignedout).toHaveBeenCalledTimes(1);
    expect(appStore.switchingBusiness).toEqual(switching);
    expect(recallSwitch()).toEqual(switching);
    expect(appStore.screen).toBe('setup');
  });

  test('with nothing at risk no text is passed', async () => {
    open({ records: 0, parked: 0 });
    dangerButton().click();
    await settle();
    expect(till.argsOf('sign_out_of_till')).toEqual({ session, approval: null, typedConfirmation: null });
    expect(onsignedout).toHaveBeenCalled();
  });

  test.each(['unsynced_records', 'confirmation_mismatch'])(
    'a refusal "%s" shows the fresh counts and empties the field',
    async (code) => {
      till.refusals.sign_out_of_till = code;
      till.answers.unsynced_record_count = 5;
      till.answers.parked_sales = [{ id: 'p1' }];
      open({ records: 1, parked: 0 });
      typeInto('DELETE 1 RECORD');
      dangerButton().click();
      await settle();
      expect(label()).toBe('To delete anyway, type DELETE 5 RECORDS AND 1 SUSPENDED SALE');
      expect(field()!.value).toBe('');
      expect(dangerButton().disabled).toBe(true);
      expect(document.querySelector('[role="alert"]')!.textContent).toBe(
        errorMessage({ code, message: code, detail: {} }),
      );
      expect(onsignedout).not.toHaveBeenCalled();
      expect(appStore.switchingBusiness).toBeNull();
    },
  );

  test('a failed recount keeps the counts shown', async () => {
    till.refusals.sign_out_of_till = 'unsynced_records';
    open({ records: 2, parked: 0 });
    typeInto('DELETE 2 RECORDS');
    dangerButton().click();
    await settle();
    expect(label()).toBe('To delete anyway, type DELETE 2 RECORDS');
    expect(field()!.value).toBe('');
  });

  test('another refusal keeps the typed text and shows its text', async () => {
    till.refusals.sign_out_of_till = 'disk_full';
    open({ records: 1, parked: 0 });
    typeInto('DELETE 1 RECORD');
    dangerButton().click();
    await settle();
    expect(till.commands()).not.toContain('unsynced_record_count');
    expect(field()!.value).toBe('DELETE 1 RECORD');
    expect(dangerButton().disabled).toBe(false);
    expect(document.querySelector('[role="alert"]')!.textContent).toBe(
      'The disk is almost full. Free some space, then try again.',
    );
  });

  test('the button is off while the sign-out runs', async () => {
    let answer: (value: unknown) => void = () => {};
    till.transport.answerWith(() => new Promise((resolve) => (answer = resolve)));
    open({ records: 0, parked: 0 });
    dangerButton().click();
    flushSync();
    expect(dangerButton().disabled).toBe(true);
    answer(null);
    await settle();
  });
});

test('Cancel, Escape and the close control cancel', () => {
  open({ records: 1, parked: 0 });
  Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === 'Cancel')!.click();
  document.querySelector<HTMLButtonElement>('button[aria-label="Close"]')!.click();
  document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  expect(oncancel).toHaveBeenCalledTimes(3);
  expect(till.commands()).toEqual([]);
});
