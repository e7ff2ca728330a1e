// Puts the Settings dialog into the sale screen's seam.
import { useSaleDialog } from '../sale/saleDialogs';
import SettingsDialog from './SettingsDialog.svelte';

export function registerSettings(): void {
  useSaleDialog('settings', SettingsDialog);
}
