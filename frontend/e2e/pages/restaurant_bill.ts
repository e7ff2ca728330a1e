// A test page's own restaurant screen: a staff member signed in through the real core, the screen and the
// approval dialogs mounted in a box of their own, and a bill opened straight onto one of the screen's pages.
import { mount } from 'svelte';
import { appStore, type LocalPreferences, type ScreenSettings, type ShiftSummary } from '../../src/lib/appStore.svelte';
import ApprovalDialogs from '../../src/lib/ApprovalDialogs.svelte';
import { tillCommands, type Session } from '../../src/lib/bridge';
import { restaurantStore, type RestaurantPage } from '../../src/lib/restaurant.svelte';
import RestaurantScreen from '../../src/screens/restaurant/RestaurantScreen.svelte';

let mounted = false;

/** Signs the member in and mounts the screen the first time; opens the bill on `page` every time. */
export async function showBill(staffUuid: string, pin: string, saleUuid: string, page: RestaurantPage): Promise<void> {
  if (mounted) {
    await restaurantStore.open(saleUuid, page);
    return;
  }
  mounted = true;
  appStore.useSettings(await tillCommands.screenSettings<ScreenSettings>());
  appStore.applyPreferences(await tillCommands.localPreferences<LocalPreferences>());
  appStore.session = await tillCommands.signIn<Session>(staffUuid, pin);
  appStore.shift = await tillCommands.currentShift<ShiftSummary | null>();
  const box = document.createElement('div');
  box.id = 'restaurant-test';
  box.style.height = '100vh';
  document.body.append(box);
  mount(ApprovalDialogs, { target: box });
  mount(RestaurantScreen, { target: box });
  await restaurantStore.open(saleUuid, page);
}

/** What the "tab_conflict" event sets; answers whether the dialog has let it go again. */
export function raiseConflict(saleUuid: string, place: string): void {
  appStore.billConflict = { saleUuid, place, kind: 'tab.voided' };
}

export function conflictOpen(): boolean {
  return appStore.billConflict !== null;
}
