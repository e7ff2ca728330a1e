// Serves the frontend's sources with Vite on 127.0.0.1, for the browser tests of a page under e2e/pages/.
import type { AddressInfo } from 'node:net';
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
    logLevel: 'error',
    plugins: [svelte()],
    server: { host: '127.0.0.1', port: 0, strictPort: true, hmr: false },
  });
  await server.listen();
  const { port } = server.httpServer!.address() as AddressInfo;
  return { server, address: `http://127.0.0.1:${port}/e2e/pages/${page}.html` };
}
