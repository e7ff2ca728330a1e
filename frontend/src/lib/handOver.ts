// Writes to the till core that what a screen holds waits for: the page may start again only once they ended,
// whatever their outcome.
const held = new Set<Promise<unknown>>();
// Writes put off for a while (a debounce), done at once when the page hands over.
const putOffWrites = new Set<() => Promise<unknown>>();

/** Keeps `work` among the writes waited for until it settles; answers it. */
export function handingOver<T>(work: Promise<T>): Promise<T> {
  held.add(work);
  const drop = () => held.delete(work);
  work.then(drop, drop);
  return work;
}

/** Keeps `write`, put off for later, to be done at once on a hand-over; answers the function that withdraws it
 *  (once it was done, or is no longer wanted). */
export function putOff(write: () => Promise<unknown>): () => void {
  putOffWrites.add(write);
  return () => putOffWrites.delete(write);
}

/** Settles once every write put off has been done, and every write kept, and every one kept or put off while
 *  waiting, has ended; screens closing in the same turn have kept theirs by then. */
export async function handedOver(): Promise<void> {
  await new Promise((done) => setTimeout(done, 0));
  while (held.size > 0 || putOffWrites.size > 0) {
    for (const write of [...putOffWrites]) {
      putOffWrites.delete(write);
      void handingOver(write());
    }
    await Promise.allSettled([...held]);
  }
}
