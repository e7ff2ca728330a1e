// A test page's own Settings dialog: a staff member signed in through the real core with no shift open (as on
// a kitchen screen till), the dialog mounted in a box of its own.
import { mount } from 'svelte';
import { appStore, type LocalPreferences, type ScreenSettings } from '../../src/lib/appStore.svelte';
import { tillCommands, type Session } from '../../src/lib/bridge';
import SettingsDialog from '../../src/screens/settings/SettingsDialog.svelte';

export async function showSettings(staffUuid: string, pin: string): Promise<void> {
  appStore.useSettings(await tillCommands.screenSettings<ScreenSettings>());
  appStore.applyPreferences(await tillCommands.localPreferences<LocalPreferences>());
  appStore.session = await tillCommands.signIn<Session>(staffUuid, pin);
  appStore.shift = null;
  const box = document.createElement('div');
  box.id = 'settings-test';
  document.body.append(box);
  mount(SettingsDialog, { target: box, props: { approval: null, onclose: () => {} } });
}
