// Putting the open sale aside so that someone else can use the till.
import { appStore } from './appStore.svelte';
import { tillCommands, type JsonObject, type Session } from './bridge';
import { cartStore } from './cartStore.svelte';
import { formatTime } from './format';

/** Parks the cart under "{name}'s {noun} {time}" for the person whose session is locked, then empties it. */
export async function suspendOpenSale(session: Session): Promise<void> {
  const locked = appStore.lockedSession;
  const name = locked?.staff_name ?? session.staff_name;
  const label = `${name}'s ${appStore.noun} ${formatTime(Date.now())}`;
  await tillCommands.parkSale(session, cartStore.cart() as unknown as JsonObject, label, locked?.staff_uuid ?? null);
  cartStore.reset();
}
