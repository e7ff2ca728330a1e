// The window buttons of the till's kiosk: minimising leaves full screen and always-on-top first, and the window
// takes both back when it regains the focus.
import { handedOver } from './handOver';
import { callShell, listenShell } from './shellCalls';
import { exitApp } from './updater.svelte';

export const FOCUS_EVENT = 'window://focus';
const LEAVE_POLL_MS = 50;
const LEAVE_WAIT_MS = 1500;

// Whether the last minimise took the window out of full screen.
let leftFullScreen = false;

function isFullScreen(): Promise<boolean> {
  return callShell<boolean>('plugin:window|is_fullscreen').then((answer) => answer === true);
}

export async function setFullScreen(on: boolean): Promise<void> {
  await callShell('plugin:window|set_fullscreen', { value: on });
}

export async function setAlwaysOnTop(on: boolean): Promise<void> {
  await callShell('plugin:window|set_always_on_top', { value: on });
}

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

export async function minimiseWindow(): Promise<void> {
  leftFullScreen = await isFullScreen();
  if (leftFullScreen) {
    await setAlwaysOnTop(false);
    await setFullScreen(false);
    // The window manager leaves full screen in its own time; minimise anyway once the wait is over.
    for (let waited = 0; waited < LEAVE_WAIT_MS && (await isFullScreen()); waited += LEAVE_POLL_MS) {
      await sleep(LEAVE_POLL_MS);
    }
  }
  await callShell('plugin:window|minimize');
}

/** Full screen and staying above other windows go together: both on, or both off. */
export async function setKioskWindow(on: boolean): Promise<void> {
  if (on) {
    await setFullScreen(true);
    await setAlwaysOnTop(true);
  } else {
    await setAlwaysOnTop(false);
    await setFullScreen(false);
  }
}

// Brings back the kiosk mode the last minimise left; a window minimised from a normal state stays as it was.
export async function restoreFullScreen(): Promise<void> {
  if (!leftFullScreen) return;
  leftFullScreen = false;
  await setKioskWindow(true);
}

/** Tells the shell that nobody is signed in any more, so that it may start the page afresh now if it needs to;
 *  told once the screens have written what they held to the core, so that nothing is lost then. */
export function backAtSignIn(): Promise<void> {
  return handedOver()
    .then(() => callShell('plugin:window|back_at_sign_in'))
    .then(
      () => undefined,
      () => undefined,
    );
}

export function quitApp(): Promise<void> {
  return exitApp(0);
}

// Answers the function that stops the watching.
export function watchWindowFocus(): Promise<() => void> {
  return listenShell(FOCUS_EVENT, (payload) => {
    if ((payload as { focused?: unknown } | null)?.focused === true) restoreFullScreen().catch(() => {});
  });
}
