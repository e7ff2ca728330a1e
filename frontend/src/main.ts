import './lib/styles/index.css';

// The application mounts on #app; until it does, the page shows only its title.
export {};
