import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeTill } from './appStore.fixture';
import { assetAddress, ItemImageStore } from './itemImages.svelte';

let till: FakeTill;
// Answers "item_images" only when the test says so.
let pending: ((answer: Record<string, string>) => void)[];

beforeEach(() => {
  till = new FakeTill();
  pending = [];
  till.transport.answerWith(() => new Promise((resolve) => pending.push(resolve)));
});

afterEach(() => till.close());

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

async function answer(paths: Record<string, string>): Promise<void> {
  const next = pending.shift();
  if (!next) throw new Error('no load is waiting');
  next(paths);
  await tick();
}

describe('item pictures', () => {
  it('addresses are the shell\'s picture scheme with the whole path percent-encoded', () => {
    const cases: [string, string][] = [
      ['/var/lib/vorlek/images/ab-12.jpg', 'asset://localhost/%2Fvar%2Flib%2Fvorlek%2Fimages%2Fab-12.jpg'],
      ['C:\\Data\\Vorlek\\img (1)!.png', 'asset://localhost/C%3A%5CData%5CVorlek%5Cimg%20%281%29%21.png'],
      ["/img/chai's~*.webp", 'asset://localhost/%2Fimg%2Fchai%27s~%2A.webp'],
      ['/img/ugali é.png', 'asset://localhost/%2Fimg%2Fugali%20%C3%A9.png'],
    ];
    expect(cases.map(([path]) => assetAddress(path))).toEqual(cases.map(([, address]) => address));
  });

  it('sourceFor answers an item\'s address, converted once per path, and null without a picture', async () => {
    const store = new ItemImageStore();
    const loaded = store.load();
    await answer({ 'item-1': '/img/a.jpg', 'item-2': '/img/a.jpg' });
    await loaded;
    const first = store.sourceFor('item-1');
    expect(first).toBe('asset://localhost/%2Fimg%2Fa.jpg');
    expect(store.sourceFor('item-2')).toBe(first);
    expect([store.sourceFor('item-3'), store.sourceFor(''), store.sourceFor(null)]).toEqual([null, null, null]);
  });

  it('the address is the one the shell gives for the path, when the shell gives addresses', async () => {
    const shell = { pictureAddress: (path: string) => `/picture?path=${encodeURIComponent(path)}` };
    Object.defineProperty(globalThis, 'vorlekShell', { value: shell, configurable: true });
    try {
      const store = new ItemImageStore();
      const loaded = store.load();
      await answer({ 'item-1': '/img/a b.jpg' });
      await loaded;
      expect(store.sourceFor('item-1')).toBe('/picture?path=%2Fimg%2Fa%20b.jpg');
    } finally {
      delete (globalThis as { vorlekShell?: unknown }).vorlekShell;
    }
  });

  it('ten loads while one is in flight cause exactly one more call', async () => {
    const store = new ItemImageStore();
    const first = store.load();
    const more = Array.from({ length: 10 }, () => store.load());
    expect(till.commands()).toEqual(['item_images']);
    await answer({ 'item-1': '/img/a.jpg' });
    expect(till.commands()).toEqual(['item_images', 'item_images']);
    await answer({ 'item-1': '/img/b.jpg' });
    await Promise.all([first, ...more]);
    expect(till.commands()).toHaveLength(2);
    expect(store.paths.get('item-1')).toBe('/img/b.jpg');
    expect(store.loading).toBeNull();
  });

  it('an answer that arrives after clear is not applied', async () => {
    const store = new ItemImageStore();
    const first = store.load();
    await answer({ 'item-1': '/img/a.jpg' });
    await first;
    expect(store.sourceFor('item-1')).not.toBeNull();
    const second = store.load();
    store.clear();
    expect(store.paths.size).toBe(0);
    await answer({ 'item-1': '/img/a.jpg', 'item-2': '/img/b.jpg' });
    await second;
    expect(store.paths.size).toBe(0);
    expect(store.sourceFor('item-1')).toBeNull();
  });

  it('an answer drops the items it lacks and the addresses no item uses, and leaves the rest alone', async () => {
    const store = new ItemImageStore();
    void store.load();
    await answer({ 'item-1': '/img/a.jpg', 'item-2': '/img/b.jpg', 'item-3': '/img/b.jpg', 'item-4': '/img/c.jpg' });
    const sources = ['item-1', 'item-2', 'item-4'].map((uuid) => store.sourceFor(uuid));
    const writes: string[] = [];
    const set = store.paths.set.bind(store.paths);
    store.paths.set = (key, value) => (writes.push(key), set(key, value));
    void store.load();
    await answer({ 'item-1': '/img/a.jpg', 'item-3': '/img/b.jpg', 'item-4': '/img/d.jpg' });
    expect([...store.paths.entries()]).toEqual([
      ['item-1', '/img/a.jpg'],
      ['item-3', '/img/b.jpg'],
      ['item-4', '/img/d.jpg'],
    ]);
    expect(writes).toEqual(['item-4']);
    const cached = (store as unknown as { sources: Map<string, string> }).sources;
    expect([...cached.keys()]).toEqual(['/img/a.jpg', '/img/b.jpg']);
    expect(store.sourceFor('item-3')).toBe(sources[1]);
  });

  it('a failed load keeps the pictures it had', async () => {
    const store = new ItemImageStore();
    void store.load();
    await answer({ 'item-1': '/img/a.jpg' });
    till.transport.refuseWith({ code: 'unknown', message: 'Command item_images not found' });
    await store.load();
    expect(store.sourceFor('item-1')).toBe('asset://localhost/%2Fimg%2Fa.jpg');
    expect(store.loading).toBeNull();
  });
});
