// The rules of the dish options sheet: each group's rule text, what a tap on an option does, which group
// still lacks choices, the price on the main button and the dish record it hands on.
import type { DishOptionGroup, DishOptions, NewDish } from '../../lib/restaurantRecords';

/** Chosen option uuids by group uuid, each list in the order chosen. */
export type Choices = Readonly<Record<string, readonly string[]>>;

export function ruleText(group: Pick<DishOptionGroup, 'min_select' | 'max_select'>): string {
  const min = group.min_select;
  const max = group.max_select;
  if (min > 0 && max === min) return `Choose ${min}`;
  if (min > 0 && max !== null && max !== 0) return `Choose ${min} to ${max}`;
  if (min > 0) return `Choose at least ${min}`;
  if (max !== null && max !== 0) return `Up to ${max}`;
  return 'Optional';
}

/** A tap on an option: unchosen when chosen, a swap in a one-choice group, nothing once the group is full. */
export function tapOption(choices: Choices, group: DishOptionGroup, optionUuid: string): Choices {
  const chosen = choices[group.uuid] ?? [];
  let next: readonly string[];
  if (chosen.includes(optionUuid)) next = chosen.filter((uuid) => uuid !== optionUuid);
  else if (group.max_select === 1) next = [optionUuid];
  else if (group.max_select !== null && chosen.length >= group.max_select) return choices;
  else next = [...chosen, optionUuid];
  return { ...choices, [group.uuid]: next };
}

export function lacking(group: DishOptionGroup, choices: Choices): boolean {
  return (choices[group.uuid]?.length ?? 0) < group.min_select;
}

/** The first group, in the dish's order, that still needs a choice; null when every group has enough. */
export function firstLacking(dish: DishOptions, choices: Choices): DishOptionGroup | null {
  return dish.groups.find((group) => lacking(group, choices)) ?? null;
}

export function sheetTotal(dish: DishOptions, choices: Choices, howMany: number, basePriceCents: number): number {
  let each = basePriceCents;
  for (const group of dish.groups) {
    for (const uuid of choices[group.uuid] ?? []) {
      each += group.modifiers.find((option) => option.uuid === uuid)?.price_cents ?? 0;
    }
  }
  return each * howMany;
}

export function newDish(
  dish: DishOptions,
  choices: Choices,
  form: { variantUuid: string | null; howMany: number; seat: number | null; course: number | null; note: string },
): NewDish {
  const note = form.note.trim();
  return {
    item_uuid: dish.item_uuid,
    variant_uuid: form.variantUuid,
    quantity: form.howMany,
    options: dish.groups.flatMap((group) =>
      (choices[group.uuid] ?? []).map((uuid) => ({ modifier_uuid: uuid, quantity: 1 })),
    ),
    note: note === '' ? null : note,
    seat: form.seat,
    course: form.course === null || form.course === 1 ? null : form.course,
  };
}

/** The seat tiles: "Any" and 1 up to the covers, at most 20; none without covers. */
export function seatNumbers(covers: number | null): number[] {
  if (covers === null || covers < 1) return [];
  return Array.from({ length: Math.min(covers, 20) }, (_, i) => i + 1);
}
