// A component whose code loads on its first render: registrations and screen choices stay synchronous while
// the screen's chunk is fetched when it is first shown. Later renders use the loaded component at once.
import type { Component } from 'svelte';
import { keysWaitFor } from './keysAfterTap';
import LazyComponent from './LazyComponent.svelte';

export interface ComponentLoader {
  /** The component once its chunk has loaded. */
  loaded: Component<any> | null;
  load(): Promise<Component<any>>;
}

const loaders: ComponentLoader[] = [];

/** Loads every lazy component made so far, so that each renders at once from then on. */
export async function loadLazyComponents(): Promise<void> {
  await Promise.all(loaders.map((loader) => loader.load()));
}

export function lazyComponent<Props extends Record<string, any>>(
  load: () => Promise<{ default: Component<Props> }>,
): Component<Props> {
  let pending: Promise<Component<any>> | null = null;
  const loader: ComponentLoader = {
    loaded: null,
    load() {
      if (pending !== null) return pending;
      pending = load().then(
        (module) => (loader.loaded = module.default as Component<any>),
        (failure: unknown) => {
          // A later render tries again.
          pending = null;
          throw failure;
        },
      );
      // What opens with it may have a field: keys typed meanwhile wait for it.
      keysWaitFor(pending);
      return pending;
    },
  };
  loaders.push(loader);
  // The caller's props object goes through as it is, so its bindings and getters still reach the component.
  const component = (anchor: any, props: Props) => LazyComponent(anchor, { loader, props });
  return component as unknown as Component<Props>;
}
