// Helpers for the settings sections' tests: mounting, settling answers, finding and pressing controls.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { refusal } from '../../lib/appStore.fixture';
import { toCommandFailure } from '../../lib/bridge';
import { errorMessage } from '../../lib/errorTexts';

let shown: Record<string, unknown> | null = null;

export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

export async function show(component: unknown, props: Record<string, unknown> = {}): Promise<void> {
  shown = mount(component as Component<Record<string, unknown>>, { target: document.body, props });
  flushSync();
  await settle();
}

export function hide(): void {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
}

export function text(): string {
  return document.body.textContent!.replace(/\s+/g, ' ').trim();
}

export function findButton(name: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => b.textContent!.replace(/\s+/g, ' ').trim() === name);
}

export function button(name: string): HTMLButtonElement {
  const found = findButton(name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

export async function press(name: string): Promise<void> {
  button(name).click();
  flushSync();
  await settle();
}

export function pressed(): string[] {
  return Array.from(document.querySelectorAll('[aria-pressed="true"]'), (b) => b.textContent!.trim());
}

export function field(label: string): HTMLInputElement | HTMLTextAreaElement {
  const found = Array.from(document.querySelectorAll('label')).find(
    (l) => l.querySelector('.label')?.textContent!.trim() === label,
  );
  const control = found?.querySelector<HTMLInputElement | HTMLTextAreaElement>('input, textarea');
  if (!control) throw new Error(`no field ${label}`);
  return control;
}

export function typeInto(label: string, value: string): void {
  const control = field(label);
  control.value = value;
  control.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

export function alertText(): string | null {
  return document.querySelector('[role="alert"]')?.textContent!.trim() ?? null;
}

export function statusText(): string | null {
  return document.querySelector('[role="status"]')?.textContent!.trim() ?? null;
}

/** What a section shows when the fake till refuses a command with `code`. */
export function refusedText(code: string): string {
  return errorMessage(toCommandFailure(refusal(code)));
}
