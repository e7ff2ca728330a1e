// The till's self-update as the page drives it: the shell's updater checks the feed, downloads and verifies
// the offered version and puts it in place; the page decides when, and restarts into it.
import { callShell, failureText } from './shellCalls';

export type UpdateState = 'idle' | 'checking' | 'none' | 'downloading' | 'ready' | 'installing' | 'failed';

// What the shell's check answers for an offered update.
export interface ShellUpdate {
  version: string;
  currentVersion?: string;
}

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;
export const UPDATE_CHECK_TIMEOUT_MS = 30_000;

export async function exitApp(code = 0): Promise<void> {
  await callShell('plugin:process|exit', { code });
}

export async function restartApp(): Promise<void> {
  await callShell('plugin:process|restart');
}

// The shell bounds the check by the same time-out; the page's own bound keeps a check that never answers
// from holding the state at "checking", which would stop every later check.
function withinTimeout<T>(call: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`the update server did not answer within ${UPDATE_CHECK_TIMEOUT_MS} ms`)),
      UPDATE_CHECK_TIMEOUT_MS,
    );
  });
  return Promise.race([call, expired]).finally(() => clearTimeout(timer));
}

export class UpdaterStore {
  state = $state<UpdateState>('idle');
  version = $state<string | null>(null);
  lastChecked = $state<number | null>(null);
  problem = $state<string | null>(null);
  // The shell keeps the update itself; this is what its check said of it.
  pending: ShellUpdate | null = null;

  // Looks for an update and downloads it; never rejects.
  async checkNow(channel: string, deviceUuid: string | null): Promise<void> {
    if (this.state === 'checking' || this.state === 'downloading' || this.state === 'installing') return;
    this.state = 'checking';
    this.problem = null;
    try {
      const headers: Record<string, string> = { 'X-Vorlek-Channel': channel };
      if (deviceUuid) headers['X-Vorlek-Device'] = deviceUuid;
      const update = await withinTimeout(
        callShell<ShellUpdate | null>('plugin:updater|check', { headers, timeout: UPDATE_CHECK_TIMEOUT_MS }),
      );
      this.lastChecked = Date.now();
      if (!update) {
        this.state = 'none';
        return;
      }
      this.pending = update;
      this.version = update.version;
      this.state = 'downloading';
      await callShell('plugin:updater|download');
      this.state = 'ready';
    } catch (failure) {
      this.fail(failure);
    }
  }

  // Installs the downloaded update and restarts into it, only on an idle till. True when the restart was asked for.
  async installWhenIdle(shiftOpen: boolean, cartHasLines: boolean): Promise<boolean> {
    if (this.state !== 'ready' || !this.pending || shiftOpen || cartHasLines) return false;
    this.state = 'installing';
    try {
      await callShell('plugin:updater|install');
      await restartApp();
      return true;
    } catch (failure) {
      this.fail(failure);
      return false;
    }
  }

  private fail(failure: unknown): void {
    this.state = 'failed';
    this.problem = failureText(failure);
  }
}

export const updaterStore = new UpdaterStore();
