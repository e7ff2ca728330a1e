// Puts the return detail and the "Bottles back" tab into the returns dialog.
import BottlesTab from './BottlesTab.svelte';
import ReturnDetail from './ReturnDetail.svelte';
import { useReturnTab } from './returnTabs';

export function registerReturnTabs(): void {
  useReturnTab('detail', ReturnDetail);
  useReturnTab('bottles', BottlesTab);
}
