// The build this page belongs to; shown in the settings window and the profile view.
export const BUILD_INFO = Object.freeze({
  version: '5.0.1',
  buildNumber: 15,
  buildDate: '2025-12-22 23:35:07',
});

export type BuildInfo = typeof BUILD_INFO;
