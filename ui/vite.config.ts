import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';
import { buildDateText, buildMoment } from './src/buildDate';

export default defineConfig({
  // Every window loads the app from the root of the host's own scheme.
  base: '/',
  plugins: [vue()],
  // vue-i18n's build flags: the composition API only, messages compiled in the page (no eval), no
  // devtools hook in the shipped build.
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_DROP_MESSAGE_COMPILER__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
    // The build line's date: this build's own moment.
    __RAVO_BUILD_DATE__: JSON.stringify(buildDateText(buildMoment(process.env.SOURCE_DATE_EPOCH, Date.now()))),
  },
  build: {
    // The host's web view is Qt WebEngine 6.4, i.e. Chromium 102: nothing newer may reach it.
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
  },
  test: {
    // Konva's browser build: its node build wants the native `canvas` package.
    alias: [{ find: /^konva$/, replacement: 'konva/lib/index.js' }],
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    restoreMocks: true,
    // Stylesheets read as text keep their text (the theme test reads them); others stay empty.
    css: { include: [/\.css\?raw$/] },
    unstubGlobals: true,
    // Mounting a whole page the first time compiles its views, which takes seconds on a busy
    // machine; no test here times anything.
    testTimeout: 20000,
  },
});
