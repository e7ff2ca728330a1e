import { mount } from 'svelte';
import './lib/styles/index.css';
import AppShellScreen from './screens/shell/AppShellScreen.svelte';

// The app shell starts everything else once mounted; a page without #app shows nothing.
const target = document.getElementById('app');
if (target) mount(AppShellScreen, { target });
