// Frontend modules bundled for a test page, so that a browser test runs the real code of src/ against the
// loopback bridge (served with Loopback.serveModule, loaded with a dynamic import in the page).
import { svelte } from '@sveltejs/vite-plugin-svelte';
import type { Page } from 'playwright-core';
import { fileURLToPath } from 'node:url';
import { build, type Rollup } from 'vite';

const FRONTEND = fileURLToPath(new URL('../..', import.meta.url));

// One ES module of `entry` (a path under frontend/) and everything it imports.
export async function bundleForPage(entry: string): Promise<string> {
  const result = await build({
    configFile: false,
    root: FRONTEND,
    logLevel: 'silent',
    plugins: [svelte({ configFile: false })],
    build: {
      write: false,
      minify: false,
      lib: { entry, formats: ['es'], fileName: 'page-module' },
      // The screens' code loaded on first render goes into the same module: the page gets one file.
      rollupOptions: { output: { inlineDynamicImports: true } },
    },
  });
  const outputs = (Array.isArray(result) ? result : [result]) as Rollup.RollupOutput[];
  const chunk = outputs[0].output.find((file) => file.type === 'chunk');
  if (!chunk || chunk.type !== 'chunk') throw new Error(`nothing was bundled from ${entry}`);
  return chunk.code;
}

// Loads the module served at `path` into the page and keeps its exports as `window[name]`, for the test's
// page.evaluate calls (whose own dynamic imports the test runner would rewrite).
export async function exposeModule(page: Page, path: string, name: string): Promise<void> {
  await page.addScriptTag({
    type: 'module',
    content: `import * as exported from ${JSON.stringify(path)}; window[${JSON.stringify(name)}] = exported;`,
  });
  await page.waitForFunction((key) => key in window, name);
}
