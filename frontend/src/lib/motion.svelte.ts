// Motion values and helpers shared by every screen. The durations, distances and the enter and standard
// curves match the custom properties of the style sheet (lib/styles/tokens.css): change them together.
import { untrack } from 'svelte';
import { SvelteSet } from 'svelte/reactivity';
import type { TransitionConfig } from 'svelte/transition';

/** Durations in milliseconds. */
export const motionDurations = {
  press: 80,
  release: 140,
  fast: 120,
  base: 180,
  enter: 220,
  total: 160,
  shake: 320,
  toastIn: 200,
  toastOut: 140,
  stepIn: 230,
  stepOut: 110,
  stepHandover: 110,
  rail: 320,
  count: 320,
} as const;

/** Distances in CSS pixels. */
export const motionDistances = {
  riseSmall: 4,
  rise: 8,
  riseLarge: 12,
  slide: 16,
  step: 32,
} as const;

export type Easing = (t: number) => number;

/** An easing function for the CSS curve cubic-bezier(x1, y1, x2, y2). */
export function cubicBezier(x1: number, y1: number, x2: number, y2: number): Easing {
  const ax = 1 - 3 * x2 + 3 * x1;
  const bx = 3 * x2 - 6 * x1;
  const cx = 3 * x1;
  const ay = 1 - 3 * y2 + 3 * y1;
  const by = 3 * y2 - 6 * y1;
  const cy = 3 * y1;
  const x = (u: number) => (ax * u + bx) * u * u + cx * u;
  const dx = (u: number) => 3 * ax * u * u + 2 * bx * u + cx;
  const y = (u: number) => (ay * u + by) * u * u + cy * u;
  return (t: number) => {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    let u = t;
    for (let step = 0; step < 8; step++) {
      const error = x(u) - t;
      if (Math.abs(error) < 0.00001) break;
      const slope = dx(u);
      if (Math.abs(slope) < 0.000001) break;
      u -= error / slope;
    }
    return y(Math.min(1, Math.max(0, u)));
  };
}

export const motionEasings = {
  enter: cubicBezier(0.32, 0.72, 0, 1),
  standard: cubicBezier(0.2, 0, 0, 1),
  exit: cubicBezier(0.4, 0, 1, 1),
  total: (t: number) => 1 + (t - 1) ** 3,
} as const;

// The query list of the matchMedia in use: asked once, then read at each motion (a board starts dozens at once).
let reducedMotionQuery: { of: typeof globalThis.matchMedia; list: MediaQueryList } | null = null;

/** True when the system asks for reduced motion; false where that cannot be asked. */
export function prefersReducedMotion(): boolean {
  const matchMedia = globalThis.matchMedia;
  if (typeof matchMedia !== 'function') return false;
  if (reducedMotionQuery?.of !== matchMedia) {
    reducedMotionQuery = { of: matchMedia, list: matchMedia('(prefers-reduced-motion: reduce)') };
  }
  return reducedMotionQuery.list.matches;
}

/** The duration (or delay) to use: none at all under reduced motion. */
export function motionDuration(ms: number): number {
  return prefersReducedMotion() ? 0 : ms;
}

export type StepDirection = 'forward' | 'back';

// Transitions for Svelte's transition directives; p runs from 0 (hidden) to 1 (shown), q = 1 - p.

export function toastEnter(_node: Element): TransitionConfig {
  return {
    delay: 0,
    duration: motionDuration(motionDurations.toastIn),
    easing: motionEasings.standard,
    css: (p, q) => `opacity: ${p}; transform: translateY(${q * motionDistances.riseLarge}px);`,
  };
}

export function toastLeave(node: Element): TransitionConfig {
  setPointerEvents(node, false);
  return {
    delay: 0,
    duration: motionDuration(motionDurations.toastOut),
    easing: motionEasings.exit,
    css: (p, q) =>
      `opacity: ${p}; transform: translateY(${q * motionDistances.rise}px); pointer-events: none;`,
  };
}

export function stepEnter(node: Element, { direction }: { direction: StepDirection }): TransitionConfig {
  setPointerEvents(node, true);
  (node as HTMLElement).inert = false;
  node.removeAttribute('aria-hidden');
  const sign = direction === 'forward' ? 1 : -1;
  return {
    delay: motionDuration(motionDurations.stepHandover),
    duration: motionDuration(motionDurations.stepIn),
    easing: motionEasings.enter,
    css: (p, q) => `opacity: ${p}; transform: translateX(${sign * q * motionDistances.step}px);`,
  };
}

export function stepLeave(node: Element, { direction }: { direction: StepDirection }): TransitionConfig {
  setPointerEvents(node, false);
  (node as HTMLElement).inert = true;
  node.setAttribute('aria-hidden', 'true');
  const sign = direction === 'forward' ? -1 : 1;
  return {
    delay: 0,
    duration: motionDuration(motionDurations.stepOut),
    easing: motionEasings.exit,
    css: (p, q) =>
      `opacity: ${p}; transform: translateX(${(sign * q * motionDistances.step) / 2}px); pointer-events: none;`,
  };
}

/** For entries moving to their new places in a list (the animate directive); no style of its own. */
export function baseTransition(_node: Element): TransitionConfig {
  return {
    delay: 0,
    duration: motionDuration(motionDurations.base),
    easing: motionEasings.enter,
  };
}

export function listItemEnter(node: Element, { fresh = true }: { fresh?: boolean } = {}): TransitionConfig {
  setPointerEvents(node, true);
  return {
    delay: 0,
    duration: motionDuration(fresh ? motionDurations.enter : 0),
    easing: motionEasings.enter,
    css: (p, q) => `opacity: ${p}; transform: translateY(${q * motionDistances.step}px);`,
  };
}

function keyframeOf(css: string): Keyframe {
  const keyframe: Keyframe = {};
  for (const part of css.split(';')) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    const property = part.slice(0, colon).trim().replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());
    keyframe[property === 'float' ? 'cssFloat' : property] = part.slice(colon + 1).trim();
  }
  return keyframe;
}

/**
 * Plays a transition's motion on an element already in place, as Svelte's transition directives would; for
 * lists where only a few of many new entries move, so that the others cost no transition of their own.
 * Answers null when there is nothing to play (no style, no duration, reduced motion, no animation support).
 */
export function playTransition(node: Element, config: TransitionConfig): Animation | null {
  const { delay = 0, duration = 0, easing = (t: number) => t, css } = config;
  if (!css || duration <= 0 || typeof node.animate !== 'function') return null;
  const steps = Math.ceil(duration / (1000 / 60));
  const keyframes = Array.from({ length: steps + 1 }, (_, i) => {
    const t = easing(i / steps);
    return keyframeOf(css(t, 1 - t));
  });
  return node.animate(keyframes, { delay, duration, fill: 'backwards' });
}

// Heights measured during the current task. Each leaving entry writes styles right after it is measured, so a
// list whose entries leave together would lay out once per entry: the first measures all its siblings at once.
let measured: WeakMap<Element, number> | null = null;

function heightBeforeLeaving(node: Element): number {
  if (measured === null) {
    measured = new WeakMap();
    queueMicrotask(() => (measured = null));
  }
  let height = measured.get(node);
  if (height === undefined) {
    const entries = node.parentElement ? Array.from(node.parentElement.children) : [node];
    for (const entry of entries) measured.set(entry, entry.getBoundingClientRect().height);
    height = measured.get(node) ?? node.getBoundingClientRect().height;
  }
  return height;
}

export function collapseLeave(node: Element, { gap = 0 }: { gap?: number } = {}): TransitionConfig {
  const height = heightBeforeLeaving(node);
  setPointerEvents(node, false);
  return {
    delay: 0,
    duration: motionDuration(motionDurations.enter + motionDurations.press),
    easing: motionEasings.standard,
    css: (p) =>
      `height: ${p * height}px; margin-bottom: ${p * gap}px; overflow: hidden; ` +
      `opacity: ${Math.min(1, 1.6 * p)}; transform: scale(${0.96 + 0.04 * p}); ` +
      `transform-origin: top center; pointer-events: none;`,
  };
}

function setPointerEvents(node: Element, on: boolean) {
  const style = (node as HTMLElement).style;
  if (style) style.pointerEvents = on ? '' : 'none';
}

export type PulseValue = '' | 'a' | 'b';

/** Alternates between "a" and "b" so that an attribute holding it replays a style animation. */
export class Pulse {
  value = $state<PulseValue>('');

  fire() {
    const current = untrack(() => this.value);
    this.value = current === 'a' ? 'b' : 'a';
  }
}

export type EnterDirection = 'right' | 'left' | 'swap' | 'settle';

/** Like Pulse, with a direction in front: "right-a", then "right-b", then "left-a" ... */
export class DirectionPulse {
  value = $state('');

  go(direction: EnterDirection) {
    const current = untrack(() => this.value);
    this.value = `${direction}-${current.endsWith('-a') ? 'b' : 'a'}`;
  }
}

export type SlideDirection = 'right' | 'left' | 'swap';

/** Which way a view slides when moving between two places, each given as a list of indexes. */
export function slideDirection(from: readonly number[], to: readonly number[]): SlideDirection {
  const length = Math.max(from.length, to.length);
  for (let i = 0; i < length; i++) {
    const a = from[i] ?? -1;
    const b = to[i] ?? -1;
    if (b > a) return 'right';
    if (b < a) return 'left';
  }
  return 'swap';
}

export type FlashMap = Readonly<Record<string, PulseValue>>;

/** The flash values for the given keys: flashed keys switch between "a" and "b", the others keep theirs. */
export function flashMap(
  previous: FlashMap,
  keys: Iterable<string>,
  flashed: Iterable<string>,
): Record<string, 'a' | 'b'> {
  const flashing = new Set(flashed);
  const next: Record<string, 'a' | 'b'> = {};
  for (const key of keys) {
    const before = Object.hasOwn(previous, key) ? previous[key] : '';
    if (flashing.has(key)) next[key] = before === 'a' ? 'b' : 'a';
    else if (before === 'a' || before === 'b') next[key] = before;
  }
  return next;
}

/** The figure to show while a total in cents counts towards its new value: whole cents, and whole
 *  shillings only when it moves between whole amounts. */
export function countDisplayValue(current: number, start: number, end: number): number {
  const cents = Math.round(current);
  if (start % 100 === 0 && end % 100 === 0) return Math.round(cents / 100) * 100;
  return cents;
}

/** Marks entries that newly arrived in a list, so a screen can animate them in. */
export class FreshTracker<Id = string> {
  readonly fresh = new SvelteSet<Id>();
  #known: Set<Id> | null = null;
  // Entries the screen made itself that have not shown up yet: kept through updates that come before them.
  #expected = new Set<Id>();

  reset() {
    this.#known = null;
    this.#expected.clear();
    this.fresh.clear();
  }

  /** An entry the screen made itself: it is not news when it shows up in the list. */
  know(id: Id) {
    if (this.#known !== null) this.#expected.add(id);
  }

  /** Takes the current ids; gives the ones not seen before. */
  update(ids: readonly Id[]): Id[] {
    if (this.#known === null) {
      this.#known = new Set(ids);
      this.fresh.clear();
      return [];
    }
    const known = this.#known;
    const expected = this.#expected;
    const added = ids.filter((id) => !known.has(id) && !expected.has(id));
    for (const id of ids) expected.delete(id);
    this.#known = new Set(ids);
    this.fresh.clear();
    // A larger batch is a reload, not news.
    if (added.length <= 3) for (const id of added) this.fresh.add(id);
    return added;
  }
}
