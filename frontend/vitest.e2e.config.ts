import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

// Browser tests: each file drives Debian's Chromium through playwright-core. One file at a time, since
// each starts its own browser (and, where needed, the headless driver).
export default defineConfig({
  plugins: [svelte()],
  test: {
    include: ['e2e/**/*.e2e.test.ts'],
    setupFiles: ['e2e/page_faults.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 60000,
    hookTimeout: 120000,
    // A change drawn after a round trip to the sanitized core can take seconds on a busy two-core machine;
    // the default second of expect.poll fails there on timing alone.
    expect: { poll: { timeout: 10000 } },
  },
});
