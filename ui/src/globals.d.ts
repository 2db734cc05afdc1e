// Values the build writes into the pages (vite.config.ts, `define`).

/** When this build was made, "YYYY-MM-DD HH:MM:SS" in UTC. */
declare const __RAVO_BUILD_DATE__: string;
