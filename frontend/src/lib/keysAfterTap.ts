// Keys typed just after a tap. The web engine sends key presses to the page on their own road, and one typed
// at once after a tap can arrive before the tap's click: it would fall on the button tapped, not on the field
// the click opens (the PIN pad after a name, a dialog's first field). From a press until the page has drawn
// what its click opened, and while a screen's code is still loading (`keysWaitFor`), the keys a field takes
// wait here, in order; then they go to the element holding the focus, into its text when it is a field. Other
// keys pass at once, as before.
import { isTextField } from './inputHelpers';

// How long keys may wait: for a click that never comes (a long press, a drag away), or for code that loads slowly.
const MAX_HOLD_MS = 2000;
// The click's work is drawn after this many frames; no frame comes to a hidden page, so a timer ends it too.
const SETTLE_FRAMES = 2;
const SETTLE_MS = 100;

const replayed = new WeakSet<Event>();

// The keeper of the page, told of the code being loaded for what is opening.
let opening: ((loading: Promise<unknown>) => void) | null = null;

/** Something is opening once `loading` ends (a screen whose code is being fetched): keys typed meanwhile wait. */
export function keysWaitFor(loading: Promise<unknown>): void {
  opening?.(loading);
}

/** Whether the page made this key press again from one it held (the scanner leaves those alone). */
export function isReplayedKey(event: Event): boolean {
  return replayed.has(event);
}

/** A key a text field would take: a character, Backspace or Enter, without a command modifier. */
function fieldKey(event: KeyboardEvent): boolean {
  if (event.ctrlKey || event.altKey || event.metaKey || event.isComposing) return false;
  return event.key.length === 1 || event.key === 'Backspace' || event.key === 'Enter';
}

type TextField = HTMLInputElement | HTMLTextAreaElement;

function typeInto(field: TextField, key: string): void {
  if (field.readOnly || field.disabled) return;
  if (key === 'Enter') {
    if (field instanceof HTMLInputElement) field.form?.requestSubmit();
    return;
  }
  let start = field.value.length;
  let end = start;
  try {
    start = field.selectionStart ?? start;
    end = field.selectionEnd ?? end;
  } catch {
    // A field kind without a caret: the text goes at its end.
  }
  if (key === 'Backspace') {
    if (start === end && start > 0) start -= 1;
    field.value = field.value.slice(0, start) + field.value.slice(end);
  } else {
    if (field.maxLength >= 0 && field.value.length - (end - start) >= field.maxLength) return;
    field.value = field.value.slice(0, start) + key + field.value.slice(end);
    start += 1;
  }
  try {
    field.setSelectionRange(start, start);
  } catch {
    // As above.
  }
  const removed = key === 'Backspace';
  field.dispatchEvent(
    new InputEvent('input', {
      bubbles: true,
      inputType: removed ? 'deleteContentBackward' : 'insertText',
      data: removed ? null : key,
    }),
  );
}

/** Presses the key again on the element holding the focus; a field takes its text when no handler took it. */
function replay(doc: Document, held: KeyboardEvent): void {
  const target = doc.activeElement ?? doc.body;
  const again = new KeyboardEvent('keydown', {
    key: held.key,
    code: held.code,
    shiftKey: held.shiftKey,
    repeat: held.repeat,
    location: held.location,
    bubbles: true,
    cancelable: true,
    composed: true,
  });
  replayed.add(again);
  const untaken = target.dispatchEvent(again);
  if (untaken && isTextField(target)) typeInto(target as TextField, held.key);
}

/** Starts holding keys after each press on the page; answers the function that stops it. */
export function keepKeysAfterTaps(win: Window): () => void {
  const doc = win.document;
  let held: KeyboardEvent[] = [];
  let holding = false;
  let settling = false;
  let timers: ReturnType<typeof setTimeout>[] = [];
  const loads = new Set<Promise<unknown>>();

  function clearTimers(): void {
    for (const timer of timers) clearTimeout(timer);
    timers = [];
  }

  function release(): void {
    clearTimers();
    loads.clear();
    holding = false;
    settling = false;
    const keys = held;
    held = [];
    for (const key of keys) replay(doc, key);
  }

  // After the click has done its work: the frames that draw it, or the timer where no frame comes.
  function settle(): void {
    if (!holding || settling) return;
    settling = true;
    let frames = 0;
    const drawn = () => {
      if (!settling) return;
      // Code still loading puts the end off until it has loaded and been drawn.
      if (loads.size > 0) {
        const waiting = [...loads];
        void Promise.allSettled(waiting).then(() => {
          for (const load of waiting) loads.delete(load);
          if (settling) {
            settling = false;
            settle();
          }
        });
        return;
      }
      release();
    };
    const frame = () => {
      if (!settling) return;
      if (++frames >= SETTLE_FRAMES) drawn();
      else win.requestAnimationFrame(frame);
    };
    if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(frame);
    timers.push(setTimeout(drawn, SETTLE_MS));
  }

  function startHold(): void {
    holding = true;
    timers.push(setTimeout(release, MAX_HOLD_MS));
  }

  const onPress = (event: PointerEvent) => {
    if (!event.isPrimary || isTextField(event.target)) return;
    if (holding) release();
    startHold();
  };
  const onClick = () => settle();
  // A press that ends without a click (dragged away, cancelled) holds no longer than the page takes to draw.
  const onPressEnd = () => {
    if (holding) timers.push(setTimeout(settle, 0));
  };
  const onKey = (event: KeyboardEvent) => {
    if (!holding || replayed.has(event) || !fieldKey(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    held.push(event);
  };
  // A field that takes the focus meanwhile is where the keys were going: they go into it at once.
  const onFocus = (event: FocusEvent) => {
    if (holding && settling && isTextField(event.target)) release();
  };

  // Code loading for a screen holds the keys typed meanwhile, whether a tap or a key opened it.
  opening = (loading) => {
    loads.add(loading);
    if (!holding) {
      startHold();
      settle();
    }
  };

  win.addEventListener('pointerdown', onPress, true);
  win.addEventListener('click', onClick, true);
  win.addEventListener('pointerup', onPressEnd, true);
  win.addEventListener('pointercancel', onPressEnd, true);
  win.addEventListener('keydown', onKey, true);
  win.addEventListener('focusin', onFocus, true);
  return () => {
    clearTimers();
    loads.clear();
    opening = null;
    held = [];
    holding = false;
    win.removeEventListener('pointerdown', onPress, true);
    win.removeEventListener('click', onClick, true);
    win.removeEventListener('pointerup', onPressEnd, true);
    win.removeEventListener('pointercancel', onPressEnd, true);
    win.removeEventListener('keydown', onKey, true);
    win.removeEventListener('focusin', onFocus, true);
  };
}
