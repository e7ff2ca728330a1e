import { toCommandFailure } from './failure';
import type { BootstrapProgress, CommandArgs, TillEvent } from './records';
import { currentTransport } from './transport';

export const PLUGIN_KEY_PREFIX = 'plugin:vorlek-pos|';
export const TILL_EVENT_CHANNEL = 'vorlek://till-event';
export const BOOTSTRAP_PROGRESS_CHANNEL = 'vorlek://bootstrap-progress';

// Calls one till command. Every failure, whatever its form, rejects with a CommandFailure; the bridge
// neither retries nor times out.
export async function invokeCommand<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  try {
    return (await currentTransport().invoke(PLUGIN_KEY_PREFIX + command, args)) as T;
  } catch (failure) {
    throw toCommandFailure(failure);
  }
}

// Rejects when the shell refuses the subscription; the caller decides what that means.
export async function onTillEvent(handler: (event: TillEvent) => void): Promise<() => void> {
  return currentTransport().listen(TILL_EVENT_CHANNEL, (payload) => handler(payload as TillEvent));
}

export async function onBootstrapProgress(handler: (progress: BootstrapProgress) => void): Promise<() => void> {
  return currentTransport().listen(BOOTSTRAP_PROGRESS_CHANNEL, (payload) => handler(payload as BootstrapProgress));
}
