// The sale cart as the frame sees it. Until the sale screens keep a cart here, no sale can be under way, so the
// cart always reads as empty and there is nothing to reset.
import type { JsonObject } from './bridge';

class CartStore {
  readonly isEmpty: boolean = true;

  /** The cart as the sale commands take it. */
  record(): JsonObject {
    return {};
  }

  reset(): void {}
}

export const cartStore = new CartStore();
