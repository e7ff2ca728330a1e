// Puts the cash dialog and the close-shift dialog into the seams of the sale screen and the business switch.
import { useSaleDialog } from '../sale/saleDialogs';
import { useCloseShiftDialog } from '../switch/closeShiftDialog';
import CashMenuDialog from './CashMenuDialog.svelte';
import CloseShiftDialog from './CloseShiftDialog.svelte';

export function registerShiftScreens(): void {
  useSaleDialog('cash', CashMenuDialog);
  useCloseShiftDialog(CloseShiftDialog);
}
