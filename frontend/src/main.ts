import { mount } from 'svelte';
import { version } from '../package.json';
import AppRoot from './lib/AppRoot.svelte';
import { startErrorReporting } from './lib/errorReporting';
import './lib/styles/index.css';

// This build names no report address, so reporting stays off and nothing leaves the till.
startErrorReporting(undefined, version);

const target = document.getElementById('app');
if (target) mount(AppRoot, { target });
