// Arrow keys over a group of choices (tabs, radio chips): the focus moves to another enabled one and chooses it.

const ARROW_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

/**
 * Key handler of a container of choices with the given role ("radio" or "tab"): the arrow keys, Home and End
 * move the focus to another enabled choice and choose it.
 */
export function rovingFocus(event: KeyboardEvent, role: string): void {
  if (!ARROW_KEYS.has(event.key)) return;
  const container = event.currentTarget as HTMLElement | null;
  if (!container) return;
  const items = Array.from(container.querySelectorAll<HTMLElement>(`[role="${role}"]`)).filter(
    (item) => !(item as HTMLButtonElement).disabled && item.getAttribute('aria-disabled') !== 'true',
  );
  if (items.length === 0) return;
  event.preventDefault();
  const current = items.findIndex((item) => item === document.activeElement);
  const last = items.length - 1;
  let target: number;
  switch (event.key) {
    case 'Home':
      target = 0;
      break;
    case 'End':
      target = last;
      break;
    case 'ArrowLeft':
    case 'ArrowUp':
      target = current <= 0 ? last : current - 1;
      break;
    default:
      target = current === -1 || current === last ? 0 : current + 1;
  }
  items[target].focus();
  items[target].click();
}
