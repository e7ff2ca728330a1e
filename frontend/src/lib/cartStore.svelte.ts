// The sale cart as the frame sees it. Until the sale screens keep a cart here, no sale can be under way, so the
// cart always reads as empty and there is nothing to reset.
class CartStore {
  readonly isEmpty: boolean = true;

  reset(): void {}
}

export const cartStore = new CartStore();
