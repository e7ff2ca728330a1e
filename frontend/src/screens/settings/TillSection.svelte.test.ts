// @vitest-environment jsdom
// The till section on a fake till: facts, update channel and check, and signing the till out.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { appStore } from '../../lib/appStore.svelte';
import { deviceStatus, FakeTill, localPreferences, staffSession } from '../../lib/appStore.fixture';
import { updaterStore } from '../../lib/updater.svelte';
import { alertText, button, findButton, hide, press, pressed, refusedText, show, statusText, text, typeInto } from './section.fixture';
import TillSection from './TillSection.svelte';

const session = staffSession({ permissions: ['tenant.pos.devices.manage'] });
const approval = { approval_uuid: 'ap-1' };

let till: FakeTill;
let onsave: ReturnType<typeof vi.fn>;
let onclose: ReturnType<typeof vi.fn>;

beforeEach(() => {
  till = new FakeTill();
  till.answers = { sync_now: { push: 0, pull: 0 }, unsynced_record_count: 0, parked_sales: [] };
  appStore.tillState = deviceStatus();
  appStore.preferences = localPreferences({ update_channel: 'pilot' });
  appStore.session = session;
  onsave = vi.fn(async () => true);
  onclose = vi.fn();
});

afterEach(() => {
  hide();
  appStore.tillState = null;
  appStore.preferences = null;
  appStore.session = null;
  updaterStore.state = 'idle';
  updaterStore.version = null;
  updaterStore.lastChecked = null;
  till.close();
});

const open = () => show(TillSection, { approval, onsave, onclose });

function dialogButton(): HTMLButtonElement {
  return document.querySelector<HTMLButtonElement>('[role="dialog"] button.btn-danger')!;
}

describe('till section', () => {
  test('shows the facts and the saved channel; a chip saves the channel through the dialog', async () => {
    await open();
    expect(text()).toContain('Till code NBO-T01');
    expect(text()).toContain('Change the name and branch in the merchant app.');
    expect(pressed()).toEqual(['Pilot']);
    await press('Stable');
    expect(onsave).toHaveBeenCalledWith({ update_channel: 'stable' });
  });

  test('a required update shows the minimum version', async () => {
    appStore.tillState = deviceStatus({ update_required: true, min_app_version: '0.5.0' });
    await open();
    expect(text()).toContain('Update required: version 0.5.0 or newer.');
  });

  test('with a shift open and an update downloaded it installs after the shift; the check waits', async () => {
    appStore.tillState = deviceStatus({ open_shift_uuid: 'shift-1' });
    updaterStore.state = 'ready';
    updaterStore.version = '0.5.0';
    await open();
    expect(statusText()).toBe('Version 0.5.0 installs after the shift closes.');
    hide();
    updaterStore.state = 'downloading';
    await open();
    expect(button('Check for updates').disabled).toBe(true);
  });

  test('checks for updates on the saved channel for this device', async () => {
    till.shell['plugin:updater|check'] = null;
    await open();
    await press('Check for updates');
    const check = till.transport.calls.find((call) => call.key === 'plugin:updater|check');
    expect(check?.args).toMatchObject({ headers: { 'X-Vorlek-Channel': 'pilot', 'X-Vorlek-Device': 'dev-1' } });
    expect(statusText()).toMatch(/^Latest version, checked /);
  });

  test('online, it syncs before counting; nothing at risk signs out at once and closes the settings', async () => {
    till.answers.sign_out_of_till = null;
    till.answers.state = deviceStatus();
    await open();
    await press('Sign out of this till');
    expect(till.commands().slice(0, 3)).toEqual(['sync_now', 'unsynced_record_count', 'parked_sales']);
    expect(text()).toContain('Everything is synced.');
    expect(dialogButton().textContent!.trim()).toBe('Sign out of this till');
    expect(dialogButton().disabled).toBe(false);
    dialogButton().click();
    await new Promise((done) => setTimeout(done, 20));
    expect(till.argsOf('sign_out_of_till')).toMatchObject({ session, approval });
    expect(onclose).toHaveBeenCalled();
  });

  test('offline, it counts without syncing; the phrase must be typed exactly, spaces around it allowed', async () => {
    appStore.tillState = deviceStatus({ online: false });
    till.answers.unsynced_record_count = 3;
    till.answers.parked_sales = [{}, {}];
    await open();
    await press('Sign out of this till');
    expect(till.commands()).not.toContain('sync_now');
    expect(text()).toContain('To delete anyway, type DELETE 3 RECORDS AND 2 SUSPENDED SALES');
    expect(dialogButton().textContent!.trim()).toBe('Delete and sign out');
    expect(dialogButton().disabled).toBe(true);
    typeInto('To delete anyway, type DELETE 3 RECORDS AND 2 SUSPENDED SALES', 'delete 3 records and 2 suspended sales');
    expect(dialogButton().disabled).toBe(true);
    typeInto('To delete anyway, type DELETE 3 RECORDS AND 2 SUSPENDED SALES', '  DELETE 3 RECORDS AND 2 SUSPENDED SALES ');
    expect(dialogButton().disabled).toBe(false);
  });

  test('cancelling closes the dialog; a failed count shows the problem and opens none', async () => {
    await open();
    await press('Sign out of this till');
    await press('Cancel');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    till.refusals.unsynced_record_count = 'database_busy';
    await press('Sign out of this till');
    expect(alertText()).toBe(refusedText('database_busy'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(findButton('Sign out of this till')!.disabled).toBe(false);
  });
});
