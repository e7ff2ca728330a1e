// The part of the sale cart that signing in touches: a cashier's open sale is suspended when another person
// signs in at a locked till. The shell's cart is a stand-in until the sale screens keep their cart there.
import type { JsonObject } from '../../lib/bridge';
import { cartStore } from '../../lib/cartStore.svelte';

export interface SignInCart {
  readonly isEmpty: boolean;
  /** The cart as "park_sale" takes it. */
  record(): JsonObject;
  clear(): void;
  /** Prices the cart again for the person now signed in. */
  reprice(): void;
}

export const shellCart: SignInCart = {
  get isEmpty() {
    return cartStore.isEmpty;
  },
  record: () => ({ lines: [] }),
  clear: () => cartStore.reset(),
  reprice: () => undefined,
};
