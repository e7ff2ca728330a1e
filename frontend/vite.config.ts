import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vite';

// The build output is compiled into the till program (the build passes --outDir); the page is served
// from the program's own scheme, so every reference stays absolute under "/".
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  clearScreen: false,
  build: { assetsDir: 'assets' },
});
