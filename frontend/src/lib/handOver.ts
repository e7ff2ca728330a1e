// Writes to the till core that what a screen holds waits for: the page may start again only once they ended,
// whatever their outcome.
const held = new Set<Promise<unknown>>();

/** Keeps `work` among the writes waited for until it settles; answers it. */
export function handingOver<T>(work: Promise<T>): Promise<T> {
  held.add(work);
  const drop = () => held.delete(work);
  work.then(drop, drop);
  return work;
}

/** Settles once every write kept, and every one kept while waiting, has ended; screens closing in the same
 *  turn have kept theirs by then. */
export async function handedOver(): Promise<void> {
  await new Promise((done) => setTimeout(done, 0));
  while (held.size > 0) await Promise.allSettled([...held]);
}
