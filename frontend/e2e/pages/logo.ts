// The logo as the screens show it, bundled like the product.
import { mount } from 'svelte';
import Logo from '../../src/lib/Logo.svelte';

const holder = document.createElement('main');
holder.dataset.screen = 'logo';
document.getElementById('app')!.append(holder);
mount(Logo, { target: holder, props: { size: 96 } });
