import fs from 'node:fs';
import { availableParallelism } from 'node:os';
import path from 'node:path';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// Writes bundled-packages.json beside the output folder (not into it: the output is packed into the
// program): the npm packages whose code or files the bundle holds, for the program's licence notices.
function bundledPackages(): Plugin {
  return {
    name: 'vorlek-bundled-packages',
    apply: 'build',
    generateBundle(options, bundle) {
      const names = new Set<string>();
      const add = (id: string) => {
        const m = /node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id.replaceAll('\\', '/'));
        if (m) names.add(m[1]);
        else if (id.startsWith('\0vite/')) names.add('vite');
      };
      for (const item of Object.values(bundle)) {
        if (item.type === 'chunk') Object.keys(item.modules).forEach(add);
        else item.originalFileNames.forEach(add);
      }
      const out = path.resolve(options.dir ?? 'dist', '..', 'bundled-packages.json');
      fs.writeFileSync(out, JSON.stringify([...names].sort(), null, 2) + '\n');
    },
  };
}

// Svelte's warnings are printed as they come and fail the build at its end, so that all of them show.
function svelteWarningsFail(): { plugin: Plugin; onwarn: NonNullable<Parameters<typeof svelte>[0]>['onwarn'] } {
  const warned: string[] = [];
  return {
    onwarn(warning, show) {
      show(warning);
      if (!warning.filename?.includes('node_modules')) warned.push(`${warning.filename ?? '?'}: ${warning.code}`);
    },
    plugin: {
      name: 'vorlek-svelte-warnings-fail',
      apply: 'build',
      buildEnd() {
        if (warned.length > 0) this.error(`Svelte warnings:\n${warned.join('\n')}`);
      },
    },
  };
}

// The build output is compiled into the till program (the build passes --outDir); the page is served
// from the program's own scheme, so every reference stays absolute under "/".
export default defineConfig(({ command }) => {
  const warnings = command === 'build' ? svelteWarningsFail() : undefined;
  return {
    plugins: [svelte({ onwarn: warnings?.onwarn }), warnings?.plugin, bundledPackages()],
    base: '/',
    clearScreen: false,
    build: { assetsDir: 'assets' },
    // Component tests mount Svelte's browser runtime in a DOM of their own (jsdom).
    resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
    // Unit tests sit beside the code; browser tests live in e2e/ and run under Playwright. The unit run shares
    // the machine with the browser tests, so its time limits only catch a hang.
    // The screens that load on first render are loaded before each test, so a test sees them drawn at once.
    // Worker threads, one per core the run may use (Vitest's default leaves one core out: half of a two-core
    // machine).
    test: {
      include: ['src/**/*.test.ts'],
      pool: 'threads',
      maxWorkers: availableParallelism(),
      environment: 'node',
      setupFiles: ['src/lib/lazyComponent.setup.ts'],
      testTimeout: 20000,
      hookTimeout: 30000,
    },
  };
});
