import { toCommandFailure, type CommandFailure } from './failure';
import type { BootstrapProgress, CommandArgs, TillEvent } from './records';
import { currentTransport } from './transport';

export const PLUGIN_KEY_PREFIX = 'plugin:vorlek-pos|';
export const TILL_EVENT_CHANNEL = 'vorlek://till-event';
export const BOOTSTRAP_PROGRESS_CHANNEL = 'vorlek://bootstrap-progress';

export type FailureListener = (command: string, failure: CommandFailure) => void;

const failureListeners = new Set<FailureListener>();

// Tells `listener` of every command that fails from now on, before its caller learns of it. Answers the
// remover.
export function onCommandFailure(listener: FailureListener): () => void {
  const entry: FailureListener = (command, failure) => listener(command, failure);
  failureListeners.add(entry);
  return () => failureListeners.delete(entry);
}

// Calls one till command. Every failure, whatever its form, rejects with a CommandFailure; the bridge
// neither retries nor times out.
export async function invokeCommand<T = unknown>(command: string, args: CommandArgs = {}): Promise<T> {
  try {
    return (await currentTransport().invoke(PLUGIN_KEY_PREFIX + command, args)) as T;
  } catch (caught) {
    const failure = toCommandFailure(caught);
    for (const listener of [...failureListeners]) listener(command, failure);
    throw failure;
  }
}

// Rejects when the shell refuses the subscription; the caller decides what that means.
export async function onTillEvent(handler: (event: TillEvent) => void): Promise<() => void> {
  return currentTransport().listen(TILL_EVENT_CHANNEL, (payload) => handler(payload as TillEvent));
}

export async function onBootstrapProgress(handler: (progress: BootstrapProgress) => void): Promise<() => void> {
  return currentTransport().listen(BOOTSTRAP_PROGRESS_CHANNEL, (payload) => handler(payload as BootstrapProgress));
}
