// @vitest-environment jsdom
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import ApprovalDialogs from './ApprovalDialogs.svelte';
import { appStore, type ScreenSettings } from './appStore.svelte';
import { approvalsStore } from './approvals.svelte';
import { useTransport, type Approval } from './bridge';
import { RecordingTransport } from './bridge/recording_transport';
import DialogFrame from './DialogFrame.svelte';
import { iconPathsFor } from './icons';
import Notice from './Notice.svelte';
import PinPad from './PinPad.svelte';

const approval: Approval = {
  approval_uuid: 'appr-1',
  manager_staff_uuid: 'staff-2',
  manager_name: 'Otieno',
  permission: 'tenant.points.void',
  approved_at: 1766000001000,
};

const mounted: Record<string, unknown>[] = [];

function show(component: unknown, props: Record<string, unknown> = {}) {
  const shown = mount(component as never, { target: document.body, props });
  flushSync();
  mounted.push(shown);
  return shown;
}

function hide(shown: Record<string, unknown>) {
  unmount(shown);
  mounted.splice(mounted.indexOf(shown), 1);
  flushSync();
}

function snippet(html: string) {
  return createRawSnippet(() => ({ render: () => html }));
}

function press(key: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? document.body).dispatchEvent(event);
  flushSync();
  return event;
}

function type(digits: string) {
  for (const digit of digits) press(digit);
}

// Lets answered commands and promise callbacks run, then draws.
async function settle() {
  await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

function query<T extends Element = HTMLElement>(selector: string): T {
  const found = document.querySelector<T>(selector);
  if (found === null) throw new Error(`nothing matches ${selector}`);
  return found;
}

function buttonNamed(name: string): HTMLButtonElement {
  const found = Array.from(document.querySelectorAll('button')).find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name,
  );
  if (found === undefined) throw new Error(`no button ${name}`);
  return found;
}

function filledDots(): number {
  return document.querySelectorAll('.dot.filled').length;
}

let transport: RecordingTransport;
const leaveScans: (() => void)[] = [];

// The screen under the dialogs, taking the scans the app store's router hands it.
function screenTakingScans(handler: (code: string) => void) {
  leaveScans.push(appStore.scans.push(handler));
}

beforeEach(() => {
  transport = new RecordingTransport();
  useTransport(transport);
});

afterEach(() => {
  approvalsStore.manager?.resolve(null);
  approvalsStore.confirmation?.resolve(false);
  for (const shown of mounted.splice(0)) unmount(shown);
  document.body.innerHTML = '';
  useTransport(null);
  for (const leave of leaveScans.splice(0)) leave();
  appStore.settings = null;
  vi.useRealTimers();
});

describe('dialog frame', () => {
  test('is a modal dialog labelled by its heading, with a new heading id each time', () => {
    const first = show(DialogFrame, { title: 'Till settings', children: snippet('<p>Body</p>') });
    const backdrop = query('[role="presentation"]');
    const box = backdrop.querySelector<HTMLElement>('[role="dialog"]')!;
    expect(box.getAttribute('aria-modal')).toBe('true');
    expect(box.style.maxWidth).toBe('560px');
    const id = box.getAttribute('aria-labelledby')!;
    expect(id).toMatch(/^dialog-[0-9a-z]+$/);
    expect(document.getElementById(id)?.textContent).toBe('Till settings');
    expect(box.querySelector('.content.scroll')?.textContent).toBe('Body');
    expect(box.querySelector('footer')).toBeNull();
    hide(first);
    show(DialogFrame, { title: 'Till settings' });
    expect(query('[role="dialog"]').getAttribute('aria-labelledby')).not.toBe(id);
    expect(document.querySelector('.content')).toBeNull();
  });

  test('Escape and the close button call onclose; a backdrop click does not', () => {
    const onclose = vi.fn();
    show(DialogFrame, { title: 'T', onclose, footer: snippet('<button>Go</button>') });
    query('[role="presentation"]').click();
    expect(onclose).not.toHaveBeenCalled();
    const escape = press('Escape');
    expect(escape.defaultPrevented).toBe(true);
    expect(onclose).toHaveBeenCalledTimes(1);
    buttonNamed('Close').click();
    expect(onclose).toHaveBeenCalledTimes(2);
  });

  test('a key reaching the page when the focus fell out goes to the topmost dialog only', () => {
    const under = vi.fn();
    const top = vi.fn();
    show(DialogFrame, { title: 'Under', onclose: under });
    show(DialogFrame, { title: 'Top', onclose: top });
    (document.activeElement as HTMLElement).blur();
    expect(document.activeElement).toBe(document.body);
    expect(press('Escape').defaultPrevented).toBe(true);
    expect(top).toHaveBeenCalledTimes(1);
    expect(under).not.toHaveBeenCalled();
    expect(document.activeElement?.getAttribute('aria-labelledby')).toBe(
      document.querySelectorAll('[role="dialog"]')[1].getAttribute('aria-labelledby'),
    );
  });

  test('without onclose there is no close button and Escape does nothing', () => {
    show(DialogFrame, { title: 'T', footer: snippet('<button>Go</button>') });
    expect(document.querySelector('button.close')).toBeNull();
    expect(press('Escape').defaultPrevented).toBe(false);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  test('focuses the element marked autofocus, else the box', () => {
    show(DialogFrame, { title: 'T', footer: snippet('<div><button>One</button><button data-autofocus>Two</button></div>') });
    expect(document.activeElement?.textContent).toBe('Two');
    hide(mounted[0]);
    show(DialogFrame, { title: 'T', footer: snippet('<button>One</button>') });
    expect(document.activeElement?.getAttribute('role')).toBe('dialog');
  });

  test('Tab wraps from the last focusable element to the first and Shift+Tab back', () => {
    show(DialogFrame, {
      title: 'T',
      onclose: () => {},
      children: snippet('<div><input aria-label="Name"><button disabled>Off</button></div>'),
      footer: snippet('<div><button>Save</button><span tabindex="-1">x</span></div>'),
    });
    const close = buttonNamed('Close');
    const save = buttonNamed('Save');
    save.focus();
    expect(press('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(close);
    expect(press('Tab', { shiftKey: true }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(save);
    // In between, the browser moves the focus itself.
    query('input').focus();
    expect(press('Tab').defaultPrevented).toBe(false);
  });

  test('Tab is left alone when nothing in the box can take the focus', () => {
    show(DialogFrame, { title: 'T', children: snippet('<p>Nothing to press</p>') });
    expect(press('Tab').defaultPrevented).toBe(false);
  });

  test('closing gives the focus back to the element that had it', () => {
    const trigger = document.createElement('button');
    document.body.append(trigger);
    trigger.focus();
    const shown = show(DialogFrame, { title: 'T', footer: snippet('<button data-autofocus>OK</button>') });
    expect(document.activeElement?.textContent).toBe('OK');
    hide(shown);
    expect(document.activeElement).toBe(trigger);
  });

  test('the screen behind cannot take the focus from the topmost dialog', () => {
    const behind = document.createElement('input');
    document.body.append(behind);
    show(DialogFrame, { title: 'T', children: snippet('<div><input aria-label="PIN" data-autofocus><button>OK</button></div>') });
    behind.focus();
    expect(document.activeElement?.getAttribute('aria-label')).toBe('PIN');
    buttonNamed('OK').focus();
    behind.focus();
    expect(document.activeElement?.textContent).toBe('OK');
  });

  test('a dialog closing while another has opened leaves the focus in the new one', () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    const menu = show(DialogFrame, { title: 'Menu', footer: snippet('<button data-autofocus>Settings</button>') });
    show(DialogFrame, { title: 'Approval', children: snippet('<input aria-label="PIN" data-autofocus>') });
    hide(menu);
    expect(document.activeElement?.getAttribute('aria-label')).toBe('PIN');
  });

  test('while someone types, scans wait until the dialog closes and then arrive in order', () => {
    const screen = vi.fn();
    screenTakingScans(screen);
    const shown = show(DialogFrame, { title: 'T', typing: true });
    appStore.scans.deliver('5012345678900');
    appStore.scans.deliver('4006381333931');
    expect(screen).not.toHaveBeenCalled();
    hide(shown);
    expect(screen.mock.calls).toEqual([['5012345678900'], ['4006381333931']]);
  });

  test('without typing, scans go straight to the screen', () => {
    const screen = vi.fn();
    screenTakingScans(screen);
    show(DialogFrame, { title: 'T' });
    appStore.scans.deliver('5012345678900');
    expect(screen).toHaveBeenCalledWith('5012345678900');
  });
});

describe('PIN pad', () => {
  test.each([
    { length: undefined, pin: '1234' },
    { length: 6, pin: '902817' },
  ])('submits at once when $pin.length digits are typed (length $length)', ({ length, pin }) => {
    const onsubmit = vi.fn();
    show(PinPad, { length, onsubmit });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('PIN');
    type(pin.slice(0, -1));
    expect(onsubmit).not.toHaveBeenCalled();
    expect(filledDots()).toBe(pin.length - 1);
    expect(press('Enter').defaultPrevented).toBe(true);
    expect(onsubmit).not.toHaveBeenCalled();
    type(pin.slice(-1));
    expect(onsubmit.mock.calls).toEqual([[pin]]);
    expect(filledDots()).toBe(0);
  });

  test('the key pad types, deletes and clears', () => {
    const onsubmit = vi.fn();
    show(PinPad, { onsubmit });
    buttonNamed('7').click();
    buttonNamed('0').click();
    buttonNamed('3').click();
    flushSync();
    expect(query('[aria-live]').textContent).toBe('3 of 4 digits entered');
    buttonNamed('Delete last digit').click();
    flushSync();
    expect(filledDots()).toBe(2);
    buttonNamed('Clear').click();
    flushSync();
    expect(filledDots()).toBe(0);
    for (const digit of '5551') buttonNamed(digit).click();
    expect(onsubmit.mock.calls).toEqual([['5551']]);
  });

  test('keyboard digits and Backspace have their default prevented; other keys change nothing', () => {
    show(PinPad, {});
    expect(press('4').defaultPrevented).toBe(true);
    expect(press('a').defaultPrevented).toBe(false);
    expect(press(' ').defaultPrevented).toBe(false);
    expect(filledDots()).toBe(1);
    expect(press('Backspace').defaultPrevented).toBe(true);
    expect(filledDots()).toBe(0);
  });

  test('a typed digit lights its key for 120 ms, and a new press starts the time again', () => {
    vi.useFakeTimers();
    show(PinPad, {});
    press('8');
    expect(buttonNamed('8').classList.contains('pressed')).toBe(true);
    vi.advanceTimersByTime(100);
    press('Backspace');
    expect(buttonNamed('8').classList.contains('pressed')).toBe(false);
    expect(buttonNamed('Delete last digit').classList.contains('pressed')).toBe(true);
    vi.advanceTimersByTime(100);
    flushSync();
    expect(buttonNamed('Delete last digit').classList.contains('pressed')).toBe(true);
    vi.advanceTimersByTime(20);
    flushSync();
    expect(document.querySelector('.pressed')).toBeNull();
  });

  test('while busy every key is off, digits are ignored and all dots pulse in turn', () => {
    const props = $state({ busy: false, onsubmit: vi.fn() });
    show(PinPad, props);
    type('12');
    props.busy = true;
    flushSync();
    type('3');
    expect(buttonNamed('3').classList.contains('pressed')).toBe(false);
    expect(Array.from(document.querySelectorAll('.key')).every((k) => (k as HTMLButtonElement).disabled)).toBe(true);
    const row = query('.dots');
    expect(row.classList.contains('working')).toBe(true);
    expect(filledDots()).toBe(4);
    expect(Array.from(row.querySelectorAll<HTMLElement>('.dot'), (d) => d.style.animationDelay)).toEqual([
      '0ms',
      '120ms',
      '240ms',
      '360ms',
    ]);
    props.busy = false;
    flushSync();
    type('34');
    expect(props.onsubmit.mock.calls).toEqual([['1234']]);
  });

  test('each new error empties the dots, shows the text and shakes the row', () => {
    const props = $state<{ error: string | null }>({ error: null });
    show(PinPad, props);
    type('12');
    props.error = 'No manager with that PIN can approve this.';
    flushSync();
    expect(filledDots()).toBe(0);
    expect(query('[role="alert"]').textContent).toBe('No manager with that PIN can approve this.');
    expect(query('.dots').dataset.shake).toBe('a');
    props.error = null;
    flushSync();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    props.error = 'No manager with that PIN can approve this.';
    flushSync();
    expect(query('.dots').dataset.shake).toBe('b');
  });

  test('a disabled pad neither takes the focus nor types', () => {
    show(PinPad, { disabled: true });
    const field = query<HTMLInputElement>('input');
    expect(field.disabled).toBe(true);
    expect(document.activeElement).not.toBe(field);
    buttonNamed('5').click();
    flushSync();
    expect(filledDots()).toBe(0);
  });
});

describe('manager approval', () => {
  function askVoid() {
    return approvalsStore.askManager('tenant.points.void', 'Void this sale.');
  }

  test('shows the reason and who may approve, and the fourth digit asks the till at once', async () => {
    show(ApprovalDialogs);
    const asked = askVoid();
    flushSync();
    expect(query('h2').textContent).toBe('Manager approval');
    expect(query('[role="dialog"]').style.maxWidth).toBe('440px');
    expect(query('.content').textContent).toContain('Void this sale.');
    expect(query('.content').textContent).toContain('A manager who can approve voids and returns types their PIN.');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Manager PIN');
    transport.answerWith(() => approval);
    type('4321');
    expect(transport.last().key).toBe('plugin:vorlek-pos|verify_manager');
    expect(transport.last().args).toEqual({ pin: '4321', permission: 'tenant.points.void' });
    expect(await asked).toEqual(approval);
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('digits typed while the PIN is checked are ignored', async () => {
    show(ApprovalDialogs);
    const asked = askVoid();
    flushSync();
    let answer!: (value: Approval) => void;
    transport.answerWith(() => new Promise((done) => (answer = done)));
    type('1234');
    type('56');
    expect(query('.dots').classList.contains('working')).toBe(true);
    expect(transport.calls).toHaveLength(1);
    answer(approval);
    expect(await asked).toEqual(approval);
  });

  test('a wrong PIN empties the dots and shows why until the next PIN is sent', async () => {
    show(ApprovalDialogs);
    const asked = askVoid();
    flushSync();
    transport.refuseWith({ code: 'approval_refused', message: 'refused', detail: {} });
    type('0000');
    await settle();
    expect(filledDots()).toBe(0);
    expect(query('[role="alert"]').textContent).toBe('No manager with that PIN can approve this.');
    expect(approvalsStore.manager).not.toBeNull();
    type('12');
    expect(query('[role="alert"]').textContent).toBe('No manager with that PIN can approve this.');
    let answer!: (value: Approval) => void;
    transport.answerWith(() => new Promise((done) => (answer = done)));
    type('34');
    expect(document.querySelector('[role="alert"]')).toBeNull();
    answer(approval);
    expect(await asked).toEqual(approval);
  });

  test('a failure that is not a command refusal shows the general sentence', async () => {
    show(ApprovalDialogs);
    void askVoid();
    flushSync();
    transport.refuseWith(new Error('the till shell is not available'));
    type('1111');
    await settle();
    expect(query('[role="alert"]').textContent).toBe(
      'Something went wrong. Try again. If it happens again, send diagnostics from Sync status to Vorlek support.',
    );
  });

  test.each([
    { settings: { pin_length: 6 }, digits: 6 },
    { settings: { pin_length: null }, digits: 4 },
    { settings: null, digits: 4 },
  ])('the PIN length follows the screen settings $settings', async ({ settings, digits }) => {
    appStore.settings = settings === null ? null : ({ business_name: 'Duka', capabilities: [], ...settings } as ScreenSettings);
    show(ApprovalDialogs);
    void askVoid();
    flushSync();
    expect(document.querySelectorAll('.dot')).toHaveLength(digits);
    transport.answerWith(() => approval);
    type('9'.repeat(digits - 1));
    expect(transport.calls).toHaveLength(0);
    type('9');
    expect(transport.last().args).toEqual({ pin: '9'.repeat(digits), permission: 'tenant.points.void' });
  });

  test.each([
    { how: 'Escape', close: () => press('Escape') },
    { how: 'the close button', close: () => buttonNamed('Close').click() },
  ])('closing by $how answers null', async ({ close }) => {
    show(ApprovalDialogs);
    const asked = askVoid();
    flushSync();
    close();
    expect(await asked).toBeNull();
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('a scan during the dialog reaches the screen after it closes', async () => {
    const dialogShownAtScan: boolean[] = [];
    const screen = vi.fn(() => dialogShownAtScan.push(document.querySelector('[role="dialog"]') !== null));
    screenTakingScans(screen);
    show(ApprovalDialogs);
    const asked = askVoid();
    flushSync();
    appStore.scans.deliver('5012345678900');
    expect(screen).not.toHaveBeenCalled();
    transport.answerWith(() => approval);
    type('4321');
    await asked;
    await settle();
    expect(screen).toHaveBeenCalledWith('5012345678900');
    expect(dialogShownAtScan).toEqual([false]);
  });

  test('a second request replaces the first on screen; the first gets null and its late answer is dropped', async () => {
    const trigger = document.createElement('button');
    document.body.append(trigger);
    trigger.focus();
    show(ApprovalDialogs);
    const first = askVoid();
    flushSync();
    let answerFirst!: (value: Approval) => void;
    transport.answerWith(() => new Promise((done) => (answerFirst = done)));
    type('1234');
    const second = approvalsStore.askManager('tenant.pos.cash.pay_out', 'Pay out cash.');
    flushSync();
    expect(await first).toBeNull();
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    expect(query('.content').textContent).toContain('Pay out cash.');
    expect(query('.dots').classList.contains('working')).toBe(false);
    answerFirst(approval);
    await settle();
    expect(approvalsStore.manager?.reason).toBe('Pay out cash.');
    press('Escape');
    expect(await second).toBeNull();
    flushSync();
    expect(document.activeElement).toBe(trigger);
  });
});

describe('confirmation', () => {
  test.each([
    { how: 'Escape', act: () => press('Escape'), answer: false },
    { how: 'the cancel button', act: () => buttonNamed('Keep open').click(), answer: false },
    { how: 'the close button', act: () => buttonNamed('Close').click(), answer: false },
    { how: 'the confirm button', act: () => buttonNamed('Close Vorlek POS').click(), answer: true },
    { how: 'Enter on the focused confirm button', act: () => (document.activeElement as HTMLElement).click(), answer: true },
  ])('$how answers $answer', async ({ act, answer }) => {
    show(ApprovalDialogs);
    const asked = approvalsStore.confirm({ title: 'Close Vorlek POS?', confirmLabel: 'Close Vorlek POS', cancelLabel: 'Keep open' });
    flushSync();
    act();
    expect(await asked).toBe(answer);
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test.each([
    { tone: undefined, text: undefined, style: 'btn-primary', body: null },
    { tone: 'danger' as const, text: 'Its sales are kept.', style: 'btn-danger', body: 'Its sales are kept.' },
  ])('tone $tone: focused confirm button in $style, body $body', ({ tone, text, style, body }) => {
    show(ApprovalDialogs);
    void approvalsStore.confirm({ title: 'Remove the printer?', text, confirmLabel: 'Remove', tone });
    flushSync();
    const [cancel, confirm] = Array.from(document.querySelectorAll('footer button'));
    expect(cancel.textContent?.trim()).toBe('Cancel');
    expect(cancel.className).toContain('btn btn-large');
    expect(confirm.textContent).toBe('Remove');
    expect(confirm.classList.contains(style)).toBe(true);
    expect(document.activeElement).toBe(confirm);
    expect(query('[role="dialog"]').style.maxWidth).toBe('480px');
    expect(document.querySelector('.content p')?.textContent ?? null).toBe(body);
  });

  test('a confirmation opened over the manager dialog is drawn above it', () => {
    show(ApprovalDialogs);
    void approvalsStore.askManager('tenant.points.void', 'Void this sale.');
    void approvalsStore.confirm({ title: 'Void the whole sale?', confirmLabel: 'Void' });
    flushSync();
    const titles = Array.from(document.querySelectorAll('[role="dialog"] h2'), (h) => h.textContent);
    expect(titles).toEqual(['Manager approval', 'Void the whole sale?']);
  });

  test('Escape in a confirmation over the manager dialog closes only the confirmation', async () => {
    show(ApprovalDialogs);
    void approvalsStore.askManager('tenant.points.void', 'Void this sale.');
    flushSync();
    const pinField = document.activeElement;
    const asked = approvalsStore.confirm({ title: 'Void the whole sale?', confirmLabel: 'Void' });
    flushSync();
    press('Escape');
    expect(await asked).toBe(false);
    flushSync();
    expect(approvalsStore.manager).not.toBeNull();
    expect(document.querySelectorAll('[role="dialog"]')).toHaveLength(1);
    expect(document.activeElement).toBe(pinField);
  });
});

describe('notice', () => {
  test.each([
    { props: {}, tone: 'info', icon: 'help', role: 'status' },
    { props: { tone: 'error' }, tone: 'error', icon: 'alert', role: 'alert' },
    { props: { tone: 'warning' }, tone: 'warning', icon: 'alert', role: 'status' },
    { props: { tone: 'ready' }, tone: 'ready', icon: 'check', role: 'status' },
    { props: { tone: 'ready', icon: 'close', live: false }, tone: 'ready', icon: 'close', role: null },
  ])('$props: tone $tone, icon $icon, role $role', ({ props, tone, icon, role }) => {
    show(Notice, { ...props, children: snippet('<span>Saved.</span>') });
    const row = query('.notice');
    expect(row.classList.contains(tone)).toBe(true);
    expect(row.getAttribute('role')).toBe(role);
    expect(Array.from(row.querySelectorAll('path'), (p) => p.getAttribute('d'))).toEqual(iconPathsFor(icon));
    expect(row.textContent).toContain('Saved.');
    expect(row.querySelector('.actions')).toBeNull();
  });

  test('actions sit in their own row after the message', () => {
    show(Notice, { children: snippet('<span>Update ready.</span>'), actions: snippet('<button>Install</button>') });
    expect(query('.notice > .row.actions').textContent).toBe('Install');
  });
});
