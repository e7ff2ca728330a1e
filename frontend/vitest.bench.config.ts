import { defineConfig } from 'vitest/config';

// Benchmarks of the screens (scripts/bench): Chromium against the Release core, one file at a time. Their
// figure lines go straight to the output.
export default defineConfig({
  test: {
    include: ['bench/**/*.bench.ts'],
    environment: 'node',
    fileParallelism: false,
    disableConsoleIntercept: true,
    testTimeout: 30 * 60000,
    hookTimeout: 30 * 60000,
  },
});
