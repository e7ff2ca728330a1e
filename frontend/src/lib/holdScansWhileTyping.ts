// A Svelte action for a form: while a text field inside it has the focus, barcode scans are queued instead of
// acted on, and they are handed on once the focus leaves the form's fields or the form goes away.
import { appStore } from './appStore.svelte';
import { isTextField } from './inputHelpers';

export interface ScanHolds {
  hold(): () => void;
}

export { isTextField };

export function holdScansWhileTyping(node: HTMLElement, scans: ScanHolds = appStore.scans): { destroy(): void } {
  let release: (() => void) | null = null;

  const stop = () => {
    release?.();
    release = null;
  };
  const onFocusIn = (event: FocusEvent) => {
    if (isTextField(event.target)) release ??= scans.hold();
  };
  // Moving from one field to another keeps the one hold.
  const onFocusOut = (event: FocusEvent) => {
    const next = event.relatedTarget;
    if (next instanceof Node && node.contains(next) && isTextField(next)) return;
    stop();
  };

  node.addEventListener('focusin', onFocusIn);
  node.addEventListener('focusout', onFocusOut);
  // A field that already has the focus (autofocus) counts from the start.
  if (node.contains(document.activeElement) && isTextField(document.activeElement)) release = scans.hold();

  return {
    destroy() {
      node.removeEventListener('focusin', onFocusIn);
      node.removeEventListener('focusout', onFocusOut);
      stop();
    },
  };
}
