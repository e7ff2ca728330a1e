// Page helpers the screens' component tests share: waiting for the screen, pressing buttons, typing and counting.
import { flushSync } from 'svelte';

export async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

export function button(text: string): HTMLButtonElement | undefined {
  return Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
}

export async function click(text: string, within: ParentNode = document): Promise<void> {
  const found = Array.from(within.querySelectorAll('button')).find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button ${text}`);
  found.click();
  await settle();
}

export async function typeInto(field: HTMLInputElement | HTMLTextAreaElement, text: string): Promise<void> {
  field.value = text;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  await settle();
}

/** Types the counted total instead of counting by denomination. */
export async function countTotal(text: string): Promise<void> {
  await click('Enter total only');
  await typeInto(document.querySelector<HTMLInputElement>('input[inputmode="decimal"]')!, text);
}
