// Puts the customer, suspend, resume and returns dialogs into the sale screen's dialog seams.
import ReturnsScreen from '../returns/ReturnsScreen.svelte';
import CustomerDialog from './CustomerDialog.svelte';
import { useSaleDialog } from './saleDialogs';
import SuspendDialog from './SuspendDialog.svelte';
import SuspendedSalesDialog from './SuspendedSalesDialog.svelte';

export function registerSaleDialogs(): void {
  useSaleDialog('customer', CustomerDialog);
  useSaleDialog('park', SuspendDialog);
  useSaleDialog('recall', SuspendedSalesDialog);
  useSaleDialog('returns', ReturnsScreen);
}
