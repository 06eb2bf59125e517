// Branding of the development client: nothing to add.
window.brandingLoaded = true;
