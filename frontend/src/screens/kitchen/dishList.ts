// A ticket card's dish buttons, drawn from one piece of markup and then changed in place: a card of six dishes
// costs one parse rather than a reactive block per dish, and a dish keeps its element (and the focus) while it
// is tapped ready and back.
import { escapeHtml, type DishView } from './kitchenLayout';

export function dishMarkup(dish: DishView): string {
  const pressed = dish.pressed === undefined ? '' : ` aria-pressed="${dish.pressed}"`;
  return (
    `<li><button type="button" class="dish${dish.struck ? ' struck' : ''}"${dish.locked ? ' disabled' : ''}` +
    ` aria-label="${escapeHtml(dish.label)}"${pressed}>${dish.body}</button></li>`
  );
}

// The dishes each list shows now, in the order of its items.
const drawn = new WeakMap<Element, readonly DishView[]>();

function patch(button: HTMLButtonElement, was: DishView, dish: DishView) {
  if (was.struck !== dish.struck) button.classList.toggle('struck', dish.struck);
  if (was.locked !== dish.locked) button.disabled = dish.locked;
  if (was.label !== dish.label) button.setAttribute('aria-label', dish.label);
  if (was.pressed !== dish.pressed) {
    if (dish.pressed === undefined) button.removeAttribute('aria-pressed');
    else button.setAttribute('aria-pressed', String(dish.pressed));
  }
  if (was.body !== dish.body) button.innerHTML = dish.body;
}

function itemOf(dish: DishView, document: Document): Element {
  const template = document.createElement('template');
  template.innerHTML = dishMarkup(dish);
  return template.content.firstElementChild!;
}

/** Makes the list show the dishes: the first time from markup, then changing only what differs, by key. */
export function drawDishes(list: Element, dishes: readonly DishView[]): void {
  const before = drawn.get(list);
  drawn.set(list, dishes);
  if (before === undefined) {
    list.innerHTML = dishes.map(dishMarkup).join('');
    return;
  }
  const kept = new Map(before.map((dish, i) => [dish.key, { dish, item: list.children[i] }]));
  let at = list.firstElementChild;
  for (const dish of dishes) {
    const old = kept.get(dish.key);
    kept.delete(dish.key);
    if (old !== undefined) patch(old.item.firstElementChild as HTMLButtonElement, old.dish, dish);
    const item = old?.item ?? itemOf(dish, list.ownerDocument);
    if (item === at) at = at.nextElementSibling;
    else list.insertBefore(item, at);
  }
  for (const { item } of kept.values()) item.remove();
}

/** The dish of a click inside a list drawn by drawDishes, if it landed on one of its buttons. */
export function dishAt(list: Element, target: EventTarget | null): DishView | undefined {
  const button = target instanceof Element ? target.closest('button.dish') : null;
  const item = button?.parentElement;
  if (!item || item.parentElement !== list) return undefined;
  return drawn.get(list)?.[Array.prototype.indexOf.call(list.children, item)];
}
