// What signing in asks of the sale cart besides suspending it: whether a sale is open, and pricing it again
// for the person now signed in.
import { cartStore } from '../../lib/cartStore.svelte';

export interface SignInCart {
  readonly isEmpty: boolean;
  reprice(): void;
}

export const shellCart: SignInCart = {
  get isEmpty() {
    return cartStore.isEmpty;
  },
  reprice: () => void cartStore.reprice(),
};
