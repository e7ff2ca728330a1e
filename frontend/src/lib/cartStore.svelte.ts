// The frame and the sign-in screens read the sale store under this name.
export { cartStore } from './saleStore.svelte';
