// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { deviceStatus, staffSession } from '../../lib/appStore.fixture';
import { appStore } from '../../lib/appStore.svelte';
import { approvalsStore } from '../../lib/approvals.svelte';
import type { Approval } from '../../lib/bridge';
import { refused, ScriptedTill, settle } from '../scriptedTill.fixture';
import QuickSignInScreen from './QuickSignInScreen.svelte';

const NOW = Date.UTC(2026, 11, 18, 11, 0);
// 14:05 in Nairobi.
const LOCK_END = Date.UTC(2026, 11, 18, 11, 5);
const approval: Approval = {
  approval_uuid: 'ap-1',
  manager_staff_uuid: 'staff-9',
  manager_name: 'Otieno',
  permission: 'tenant.staff.pins.manage',
  approved_at: NOW,
};

let till: ScriptedTill;
let shown: Record<string, unknown> | null = null;

function show() {
  shown = mount(QuickSignInScreen, { target: document.body });
  flushSync();
}

function button(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === name);
}

function errorLine(): string | null {
  return document.querySelector('.pin-pad [role="alert"]')?.textContent ?? null;
}

function padDisabled(): boolean {
  return button('5')!.disabled;
}

async function typePin(pin: string) {
  for (const digit of pin) {
    button(digit)!.click();
    flushSync();
  }
  await settle();
  flushSync();
}

// The app store's clock ticks.
function tick(at: number) {
  appStore.now = at;
  flushSync();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  appStore.now = NOW;
  appStore.tillState = deviceStatus();
  appStore.session = null;
  appStore.nameSignIn = false;
  till = new ScriptedTill({ take_ready_notices: [] });
});

afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
  vi.restoreAllMocks();
  vi.useRealTimers();
  till.close();
  appStore.tillState = null;
  appStore.session = null;
  appStore.nameSignIn = false;
});

describe('quick PIN sign-in', () => {
  test('shows the branch and the till, and signs in the owner of a six-digit PIN', async () => {
    const session = staffSession();
    till.answers.sign_in_with_pin = session;
    show();
    expect(document.querySelector('h1')?.textContent).toBe('Westlands');
    expect(document.querySelector('.small')?.textContent).toBe('Front till');
    expect(document.querySelector('[aria-label="Sign in"]')).not.toBeNull();
    expect(document.querySelectorAll('.dot')).toHaveLength(6);
    await typePin('123456');
    expect(till.argsOf('sign_in_with_pin')).toEqual({ pin: '123456' });
    expect(appStore.session).toEqual(session);
  });

  test('without a branch name the heading asks for the PIN and no till line shows without a device name', () => {
    const status = deviceStatus();
    appStore.tillState = { ...status, device: { ...status.device!, branch_name: null, device_name: '' } };
    show();
    expect(document.querySelector('h1')?.textContent).toBe('Enter your PIN');
    expect(document.querySelector('p.small')).toBeNull();
  });

  test('a wrong PIN says so and the pad stays enabled', async () => {
    till.answers.sign_in_with_pin = refused('wrong_pin', { attempts_left: 3 });
    show();
    await typePin('111111');
    expect(errorLine()).toBe('Wrong PIN.');
    expect(padDisabled()).toBe(false);
    expect(button('Unlock')).toBeUndefined();
  });

  test('the locking attempt disables the pad until the first clock tick after the lock ends', async () => {
    till.answers.sign_in_with_pin = refused('pin_locked', { until_ms: LOCK_END });
    show();
    await typePin('111111');
    expect(errorLine()).toBe('Too many wrong PINs. Try again at 14:05.');
    expect(padDisabled()).toBe(true);
    expect(button('Unlock')).toBeDefined();

    tick(LOCK_END - 1000);
    expect(padDisabled()).toBe(true);
    tick(LOCK_END + 14000);
    expect(padDisabled()).toBe(false);
    expect(button('Unlock')).toBeUndefined();
    expect(errorLine()).toBe('Too many wrong PINs. Try again at 14:05.');
  });

  test('a lock without an end holds the pad for a minute', async () => {
    till.answers.sign_in_with_pin = refused('pin_locked');
    show();
    await typePin('111111');
    expect(errorLine()).toBe('Too many wrong PINs. Try again at 14:01.');
    tick(NOW + 59000);
    expect(padDisabled()).toBe(true);
    tick(NOW + 60000 + 15000);
    expect(padDisabled()).toBe(false);
  });

  test('a lock for a manager stays until an approval unlocks the till', async () => {
    const ask = vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(approval);
    till.answers.sign_in_with_pin = refused('pin_locked_until_manager');
    till.answers.unlock_quick_sign_in = null;
    show();
    await typePin('111111');
    expect(errorLine()).toBe('Locked after too many wrong PINs.');
    tick(NOW + 24 * 3600 * 1000);
    expect(padDisabled()).toBe(true);

    button('Unlock')!.click();
    await settle();
    flushSync();
    expect(ask).toHaveBeenCalledWith('tenant.staff.pins.manage', 'Unlock this till.');
    expect(till.argsOf('unlock_quick_sign_in')).toEqual({ approval });
    expect(padDisabled()).toBe(false);
    expect(errorLine()).toBeNull();
    expect(button('Unlock')).toBeUndefined();
  });

  test.each([
    ['the dialog is closed', null, null, 'Locked after too many wrong PINs.'],
    ['the approval expired', approval, 'approval_invalid', 'That approval has expired. Ask the manager again.'],
  ])('when %s the till stays locked', async (_, given, refusal, text) => {
    vi.spyOn(approvalsStore, 'askManager').mockResolvedValue(given);
    till.answers.sign_in_with_pin = refused('pin_locked_until_manager');
    if (refusal) till.answers.unlock_quick_sign_in = refused(refusal);
    show();
    await typePin('111111');
    button('Unlock')!.click();
    await settle();
    flushSync();
    expect(till.commands().includes('unlock_quick_sign_in')).toBe(given !== null);
    expect(errorLine()).toBe(text);
    expect(padDisabled()).toBe(true);
  });

  test('other refusals show their text', async () => {
    till.answers.sign_in_with_pin = refused('quick_sign_in_off');
    show();
    await typePin('111111');
    expect(errorLine()).toBe('Sign in with your name and PIN.');
  });

  test('a PIN handed over while a sign-in runs is ignored', async () => {
    let finish: (value: unknown) => void = () => undefined;
    till.answers.sign_in_with_pin = () => new Promise((done) => (finish = done));
    show();
    await typePin('111111');
    // The pad is busy; a PIN typed on the keyboard goes nowhere.
    const field = document.querySelector<HTMLInputElement>('.pin-pad input')!;
    for (const key of '222222') field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    await settle();
    expect(till.commands()).toEqual(['sign_in_with_pin']);
    finish(staffSession());
    await settle();
    expect(appStore.session).not.toBeNull();
  });

  test('"Sign in with your name" switches to the name sign-in', () => {
    show();
    button('Sign in with your name')!.click();
    expect(appStore.nameSignIn).toBe(true);
  });
});
