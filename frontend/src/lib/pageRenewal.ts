// The page's side of its renewal in a new web process. At a moment nobody's work is on the screen (an empty
// sale, the floor with no bill open, the kitchen board) the page tells the shell so, handing over the one thing
// only it holds there: who is signed in. The shell renews the web process then if it has grown; the page that
// starts in the new one takes the hand-over back and goes on where the last one was.
import { approvalsStore } from './approvals.svelte';
import type { Session } from './bridge';
import { handedOver } from './handOver';
import { callShell } from './shellCalls';

export interface Handover {
  session: Session;
}

function asked(): boolean {
  return approvalsStore.manager !== null || approvalsStore.confirmation !== null;
}

/**
 * Said when the screen holds nothing of anyone's work; not while a manager's approval or a confirmation is asked.
 * Told once what the screens hold is written to the core, and only if `still()` says the screen is at rest then
 * and the same one is signed in: the shell may renew the page as soon as it hears it.
 */
export async function atRest(session: Session | null, still: () => boolean = () => true): Promise<void> {
  if (asked()) return;
  await handedOver();
  if (asked() || !still()) return;
  await callShell('plugin:window|at_rest', { handover: session ? { session } : null }).catch(() => undefined);
}

function isHandover(value: unknown): value is Handover {
  const session = (value as { session?: Partial<Session> } | null)?.session;
  return (
    typeof session === 'object' &&
    session !== null &&
    typeof session.session_uuid === 'string' &&
    typeof session.staff_uuid === 'string' &&
    Array.isArray(session.permissions)
  );
}

/** What the page before this one handed over at its renewal; null when it handed nothing over. */
export async function takeHandover(): Promise<Handover | null> {
  try {
    const handover = await callShell<unknown>('plugin:window|take_handover');
    return isHandover(handover) ? handover : null;
  } catch {
    return null;
  }
}
