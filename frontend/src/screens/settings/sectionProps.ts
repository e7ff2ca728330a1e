// What the settings dialog hands its sections.
import type { LocalPreferences } from '../../lib/appStore.svelte';

/** Saves the changed preference fields of this till; answers whether the save succeeded. */
export type SavePreferences = (changed: Partial<LocalPreferences>) => Promise<boolean>;
