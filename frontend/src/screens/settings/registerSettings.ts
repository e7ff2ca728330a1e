// Puts the Settings dialog into the sale screen's seam; it loads its code when it first opens.
import { SettingsDialog } from '../lazyScreens';
import { useSaleDialog } from '../sale/saleDialogs';

export function registerSettings(): void {
  useSaleDialog('settings', SettingsDialog);
}
