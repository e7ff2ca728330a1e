// Puts the return detail and the "Bottles back" tab into the returns dialog. Each loads its code when it is
// first shown.
import { lazyComponent } from '../../lib/lazyComponent';
import { useReturnTab } from './returnTabs';

const ReturnDetail = lazyComponent(() => import('./ReturnDetail.svelte'));
const BottlesTab = lazyComponent(() => import('./BottlesTab.svelte'));

export function registerReturnTabs(): void {
  useReturnTab('detail', ReturnDetail);
  useReturnTab('bottles', BottlesTab);
}
