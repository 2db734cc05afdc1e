// Loaded the way Vite's bundles are (module script, crossorigin) so the test sees that the
// ravo:// scheme serves them; it marks the page once it has run.
window.fixtureModuleLoaded = true;
