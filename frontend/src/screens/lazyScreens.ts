// The screens and dialogs that load their code when first shown, each in a chunk of its own.
import { lazyComponent } from '../lib/lazyComponent';

export const SetupWizard = lazyComponent(() => import('./setup/SetupWizard.svelte'));
export const DamagedOrLockedScreen = lazyComponent(() => import('./damaged/DamagedOrLockedScreen.svelte'));
export const SyncPanel = lazyComponent(() => import('./sync/SyncPanel.svelte'));
export const OpenShiftScreen = lazyComponent(() => import('./shift/OpenShiftScreen.svelte'));
export const ShiftClosedDialog = lazyComponent(() => import('./shift/ShiftClosedDialog.svelte'));
export const RetailSaleScreen = lazyComponent(() => import('./sale/SaleScreen.svelte'));
export const RestaurantScreen = lazyComponent(() => import('./restaurant/RestaurantScreen.svelte'));
export const KitchenScreen = lazyComponent(() => import('./kitchen/KitchenScreen.svelte'));
export const ReservationsDialog = lazyComponent(() => import('./bookings/ReservationsDialog.svelte'));
export const WalkInDialog = lazyComponent(() => import('./bookings/WalkInDialog.svelte'));
export const SettingsDialog = lazyComponent(() => import('./settings/SettingsDialog.svelte'));
