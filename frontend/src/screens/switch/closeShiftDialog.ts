// The close-shift dialog the business switch opens, registered by the shift screens that own it.
import type { Component } from 'svelte';
import type { Session } from '../../lib/bridge';

export interface CloseShiftDialogProps {
  session: Session | null;
  onclosed: () => void;
  oncancel: () => void;
}

let registered: Component<CloseShiftDialogProps> | null = null;

export function useCloseShiftDialog(component: Component<CloseShiftDialogProps> | null): void {
  registered = component;
}

export function closeShiftDialog(): Component<CloseShiftDialogProps> | null {
  return registered;
}
