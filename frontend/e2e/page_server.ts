// Serves the frontend's sources with Vite on 127.0.0.1, for the browser tests of a page under e2e/pages/.
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { createServer, type ViteDevServer } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));

export interface PageServer {
  server: ViteDevServer;
  address: string;
}

/** Starts the server; `address` is the page e2e/pages/<page>.html. */
export async function servePage(page: string): Promise<PageServer> {
  const server = await createServer({
    root,
    configFile: false,
    // A cache of this process's own: the two halves of the browser tests may serve pages at once.
    cacheDir: join(tmpdir(), `vorlek-e2e-vite-${process.pid}`),
    logLevel: 'error',
    plugins: [svelte()],
    server: { host: '127.0.0.1', port: 0, strictPort: true, hmr: false },
  });
  await server.listen();
  const { port } = server.httpServer!.address() as AddressInfo;
  return { server, address: `http://127.0.0.1:${port}/e2e/pages/${page}.html` };
}
