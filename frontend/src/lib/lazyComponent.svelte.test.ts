// @vitest-environment jsdom
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, expect, test } from 'vitest';
import { lazyComponent } from './lazyComponent';
import LazyComponentFake from './LazyComponentFake.svelte';

type FakeModule = { default: Component<{ label: string; count?: number }> };

let shown: Record<string, unknown>[] = [];

async function settle(): Promise<void> {
  for (let i = 0; i < 4; i++) await new Promise((done) => setTimeout(done, 0));
  flushSync();
}

/** A chunk that arrives when the test says so. */
function chunk() {
  let arrive!: () => void;
  let fail!: (failure: Error) => void;
  const loaded = new Promise<FakeModule>((resolve, reject) => {
    arrive = () => resolve({ default: LazyComponentFake });
    fail = reject;
  });
  return { loaded, arrive, fail };
}

afterEach(() => {
  for (const component of shown) unmount(component);
  shown = [];
  document.body.innerHTML = '';
});

test('the component is drawn once its chunk arrives, with the caller’s props and bindings, then at once', async () => {
  const first = chunk();
  let loads = 0;
  const Lazy = lazyComponent(() => {
    loads += 1;
    return first.loaded;
  });
  let count = 2;
  // A binding, as a parent's bind:count passes it.
  const props = {
    label: 'Items',
    get count() {
      return count;
    },
    set count(value: number) {
      count = value;
    },
  };
  shown.push(mount(Lazy, { target: document.body, props }));
  flushSync();
  expect(document.querySelector('.fake')).toBeNull();

  first.arrive();
  await settle();
  const button = document.querySelector<HTMLButtonElement>('.fake')!;
  expect(button.textContent).toBe('Items 2');
  button.click();
  flushSync();
  expect(count).toBe(3);

  shown.push(mount(Lazy, { target: document.body, props: { label: 'Again' } }));
  flushSync();
  expect(document.body.textContent).toContain('Again 0');
  expect(loads).toBe(1);
});

test('a chunk that does not load says so, and the next render loads it again', async () => {
  const broken = chunk();
  const attempts = [broken, chunk()];
  let loads = 0;
  const Lazy = lazyComponent(() => attempts[loads++].loaded);
  shown.push(mount(Lazy, { target: document.body, props: { label: 'Items' } }));
  broken.fail(new Error('no such asset'));
  await settle();
  expect(document.querySelector('[role="alert"]')?.textContent).toContain('did not load (no such asset)');

  unmount(shown.pop()!);
  shown.push(mount(Lazy, { target: document.body, props: { label: 'Items' } }));
  attempts[1].arrive();
  await settle();
  expect(document.querySelector('.fake')?.textContent).toBe('Items 0');
  expect(loads).toBe(2);
});
