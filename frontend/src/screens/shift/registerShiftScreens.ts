// Puts the cash dialog and the close-shift dialog into the seams of the sale screen and the business switch.
// Each loads its code when it first opens.
import { lazyComponent } from '../../lib/lazyComponent';
import { useSaleDialog } from '../sale/saleDialogs';
import { useCloseShiftDialog } from '../switch/closeShiftDialog';

const CashMenuDialog = lazyComponent(() => import('./CashMenuDialog.svelte'));
const CloseShiftDialog = lazyComponent(() => import('./CloseShiftDialog.svelte'));

export function registerShiftScreens(): void {
  useSaleDialog('cash', CashMenuDialog);
  useCloseShiftDialog(CloseShiftDialog);
}
