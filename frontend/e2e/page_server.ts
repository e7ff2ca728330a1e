// Serves the frontend's sources with Vite on 127.0.0.1, for the browser tests of a page under e2e/pages/.
import { rm } from 'node:fs/promises';
import { createServer as createHttpServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { createServer } from 'vite';

const root = fileURLToPath(new URL('..', import.meta.url));

export interface PageServer {
  address: string;
  close(): Promise<void>;
}

/** Starts the server on a free port; `address` is the page e2e/pages/<page>.html. */
export async function servePage(page: string): Promise<PageServer> {
  // Vite's own listen takes port 0 for its default port, so it runs as middleware on a server of ours.
  // A cache of this process's own, the two halves of the browser tests serving pages at once; removed on close.
  const cacheDir = join(tmpdir(), `vorlek-e2e-vite-${process.pid}`);
  // The pages' Vite client talks to this server alone: by default it would use a WebSocket port fixed for every
  // process, so a page could reload when another process's server there ends. No file watcher: nothing is pushed.
  const http = createHttpServer();
  const vite = await createServer({
    root,
    configFile: false,
    appType: 'mpa',
    cacheDir,
    logLevel: 'error',
    plugins: [svelte()],
    server: { middlewareMode: true, hmr: { server: http }, watch: null },
  });
  http.on('request', vite.middlewares);
  const closeVite = async () => {
    await vite.close();
    await rm(cacheDir, { recursive: true, force: true });
  };
  try {
    await new Promise<void>((resolve, reject) => {
      http.once('error', reject);
      http.listen(0, '127.0.0.1', resolve);
    });
  } catch (error) {
    await closeVite();
    throw error;
  }
  const { port } = http.address() as AddressInfo;
  return {
    address: `http://127.0.0.1:${port}/e2e/pages/${page}.html`,
    async close() {
      http.closeAllConnections();
      await new Promise<void>((resolve) => http.close(() => resolve()));
      await closeVite();
    },
  };
}
