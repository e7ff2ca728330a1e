import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

// The build output is compiled into the till program (the build passes --outDir); the page is served
// from the program's own scheme, so every reference stays absolute under "/".
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  clearScreen: false,
  build: { assetsDir: 'assets' },
  // Component tests mount Svelte's browser runtime in a DOM of their own (jsdom).
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  // Unit tests sit beside the code; browser tests live in e2e/ and run under Playwright. The unit run shares
  // the machine with the browser tests, so its time limits only catch a hang.
  test: { include: ['src/**/*.test.ts'], environment: 'node', testTimeout: 20000, hookTimeout: 30000 },
});
