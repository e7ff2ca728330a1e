import { mount } from 'svelte';
import { version } from '../package.json';
import { startErrorReporting } from './lib/errorReporting';
import './lib/styles/index.css';
import AppShellScreen from './screens/shell/AppShellScreen.svelte';
import { registerSaleDialogs } from './screens/sale/registerSaleDialogs';
import { registerShiftScreens } from './screens/shift/registerShiftScreens';
import { registerReturnTabs } from './screens/returns/registerReturnTabs';
import { registerSettings } from './screens/settings/registerSettings';

// This build names no report address, so reporting stays off and nothing leaves the till.
startErrorReporting(undefined, version);

registerSaleDialogs();
registerShiftScreens();
registerReturnTabs();
registerSettings();

// The app shell starts everything else once mounted; a page without #app shows nothing.
const target = document.getElementById('app');
if (target) mount(AppShellScreen, { target });
