// The item pictures stored on this till, as addresses the page can load.
import { SvelteMap } from 'svelte/reactivity';
import { tillCommands, type ShellFacilities } from './bridge';

// The shell serves a local file under its picture scheme at "/" and the percent-encoded absolute path;
// every byte but letters, digits and "-_.~" is encoded, as the shell itself writes these addresses.
export function assetAddress(path: string): string {
  const encoded = encodeURIComponent(path).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
  return 'asset://localhost/' + encoded;
}

/** The address the shell gives a picture file; the shell's own scheme written here when it gives none. */
function pictureAddress(path: string): string {
  const shell = (globalThis as { vorlekShell?: Partial<ShellFacilities> }).vorlekShell;
  return typeof shell?.pictureAddress === 'function' ? shell.pictureAddress(path) : assetAddress(path);
}

export class ItemImageStore {
  /** Item uuid -> absolute path of its picture; changed key by key so that unchanged tiles are not redrawn. */
  paths = $state.raw(new SvelteMap<string, string>());
  loading = $state.raw<Promise<void> | null>(null);
  again = $state(false);
  generation = $state(0);
  // Picture path -> address, so that each path is converted once.
  private readonly sources = new Map<string, string>();

  /** Brings the paths up to date; however many loads are asked for meanwhile, one more follows the one in flight. */
  load(): Promise<void> {
    if (this.loading) {
      this.again = true;
      return this.loading;
    }
    const run = async () => {
      try {
        await this.fetch();
      } finally {
        this.loading = null;
      }
      if (this.again) {
        this.again = false;
        await this.load();
      }
    };
    this.loading = run();
    return this.loading;
  }

  sourceFor(itemUuid: string | null | undefined): string | null {
    if (!itemUuid) return null;
    const path = this.paths.get(itemUuid);
    if (!path) return null;
    let source = this.sources.get(path);
    if (source === undefined) {
      source = pictureAddress(path);
      this.sources.set(path, source);
    }
    return source;
  }

  /** Forgets every picture; a load in flight keeps its answer to itself. */
  clear(): void {
    this.generation += 1;
    this.paths = new SvelteMap();
    this.sources.clear();
  }

  private async fetch(): Promise<void> {
    const generation = this.generation;
    let answer: Record<string, unknown>;
    try {
      answer = await tillCommands.itemImages<Record<string, unknown>>();
    } catch {
      return;
    }
    if (generation !== this.generation || typeof answer !== 'object' || answer === null) return;
    this.apply(answer);
  }

  private apply(answer: Record<string, unknown>): void {
    const fresh = new Map<string, string>();
    for (const [uuid, path] of Object.entries(answer)) if (typeof path === 'string') fresh.set(uuid, path);
    for (const [uuid, path] of fresh) if (this.paths.get(uuid) !== path) this.paths.set(uuid, path);
    for (const uuid of [...this.paths.keys()]) if (!fresh.has(uuid)) this.paths.delete(uuid);
    const kept = new Set(fresh.values());
    for (const path of [...this.sources.keys()]) if (!kept.has(path)) this.sources.delete(path);
  }
}

export const itemImageStore = new ItemImageStore();
