// Stand-in for the updater store and window helpers until they land; same names and promises.
import { currentTransport } from '../../lib/bridge/transport';

export type UpdateState = 'idle' | 'checking' | 'none' | 'downloading' | 'ready' | 'installing' | 'failed';

class UpdaterStore {
  state = $state<UpdateState>('idle');
  version = $state<string | null>(null);
  async checkNow(_channel: string, _deviceUuid: string | null): Promise<void> {}
  async installWhenIdle(_shiftOpen: boolean, _cartHasLines: boolean): Promise<boolean> {
    return false;
  }
}

export const updaterStore = new UpdaterStore();

const call = (key: string, args: Record<string, unknown> = {}) => currentTransport().invoke(key, args);

export async function minimiseWindow(): Promise<void> {
  await call('plugin:window|minimize');
}

export async function quitApp(): Promise<void> {
  await call('plugin:process|exit', { code: 0 });
}

export async function watchWindowFocus(): Promise<() => void> {
  return () => {};
}

export async function setFullScreen(on: boolean): Promise<void> {
  await call('plugin:window|set_fullscreen', { value: on });
}

export async function setAlwaysOnTop(on: boolean): Promise<void> {
  await call('plugin:window|set_always_on_top', { value: on });
}
