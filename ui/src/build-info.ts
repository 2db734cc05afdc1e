// The build this page belongs to; shown in the settings window and the profile view.
export const BUILD_INFO = Object.freeze({
  version: '5.0.1',
  buildNumber: 15,
  // Set by the build (vite.config.ts): when this page was built.
  buildDate: __RAVO_BUILD_DATE__,
});

export type BuildInfo = typeof BUILD_INFO;
