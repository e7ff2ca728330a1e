// Puts the customer, suspend, resume and returns dialogs into the sale screen's dialog seams. Each loads its
// code when it first opens.
import { lazyComponent } from '../../lib/lazyComponent';
import { useSaleDialog } from './saleDialogs';

const CustomerDialog = lazyComponent(() => import('./CustomerDialog.svelte'));
const SuspendDialog = lazyComponent(() => import('./SuspendDialog.svelte'));
const SuspendedSalesDialog = lazyComponent(() => import('./SuspendedSalesDialog.svelte'));
const ReturnsScreen = lazyComponent(() => import('../returns/ReturnsScreen.svelte'));

export function registerSaleDialogs(): void {
  useSaleDialog('customer', CustomerDialog);
  useSaleDialog('park', SuspendDialog);
  useSaleDialog('recall', SuspendedSalesDialog);
  useSaleDialog('returns', ReturnsScreen);
}
