// A test page's own sync panel: a staff member signed in through the real core, the panel and the approval
// dialogs mounted in a box of their own, and the window shell's folder lookup answered with the given folders.
import { mount } from 'svelte';
import { appStore, type ScreenSettings } from '../../src/lib/appStore.svelte';
import ApprovalDialogs from '../../src/lib/ApprovalDialogs.svelte';
import { tillCommands, useTransport, type Session } from '../../src/lib/bridge';
import { currentTransport } from '../../src/lib/bridge/transport';
import SyncPanel from '../../src/screens/sync/SyncPanel.svelte';

const FOLDER_KEY = 'plugin:path|resolve_directory';
const DIRECTORIES: Record<number, string> = { 6: 'documents', 7: 'downloads' };

export const closed: number[] = [];

export async function showSyncPanel(
  staffUuid: string,
  pin: string,
  folders: { downloads?: string; documents?: string },
): Promise<void> {
  const shell = currentTransport();
  useTransport({
    invoke: (key, args) => {
      if (key !== FOLDER_KEY) return shell.invoke(key, args);
      const folder = folders[DIRECTORIES[args.directory as number] as 'downloads' | 'documents'];
      return folder === undefined ? Promise.reject('unknown path') : Promise.resolve(folder);
    },
    listen: (event, handler) => shell.listen(event, handler),
  });
  appStore.settings = await tillCommands.screenSettings<ScreenSettings>();
  appStore.session = await tillCommands.signIn<Session>(staffUuid, pin);
  const box = document.createElement('div');
  box.id = 'sync-test';
  document.body.append(box);
  mount(ApprovalDialogs, { target: box });
  mount(SyncPanel, { target: box, props: { onclose: () => closed.push(Date.now()) } });
}
