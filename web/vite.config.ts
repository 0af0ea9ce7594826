import { defineConfig } from 'vite';

// Plain esbuild JSX for Preact; no inline scripts or styles may be emitted (the server's CSP forbids them).
export default defineConfig({
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: { target: 'es2022', assetsInlineLimit: 0, modulePreload: { polyfill: false } },
  test: { environment: 'node' },
});
