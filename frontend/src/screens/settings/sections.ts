// The Settings dialog's sections, in the order of its list, and the seam where sections built apart from the
// dialog plug in by their key.
import type { Component } from 'svelte';
import type { Approval } from '../../lib/bridge';
import type { IconName } from '../../lib/icons';
import type { SavePreferences } from './sectionProps';

export type { SavePreferences } from './sectionProps';

export type SectionKey =
  | 'printer'
  | 'drawer'
  | 'scanner'
  | 'weighing'
  | 'scale'
  | 'labels'
  | 'display'
  | 'till'
  | 'hub'
  | 'kiosk'
  | 'keys';

/** The sections the dialog does not show itself. */
export type PluggedKey = 'scanner' | 'weighing' | 'scale' | 'till';

export interface Section {
  key: SectionKey;
  label: string;
  icon: IconName;
}

export const SECTIONS: readonly Section[] = [
  { key: 'printer', label: 'Receipt printer', icon: 'printer' },
  { key: 'drawer', label: 'Cash drawer', icon: 'drawer' },
  { key: 'scanner', label: 'Scanner', icon: 'scan' },
  { key: 'weighing', label: 'Scale', icon: 'scale' },
  { key: 'scale', label: 'Scale barcodes', icon: 'barcode' },
  { key: 'labels', label: 'Label printer', icon: 'tag' },
  { key: 'display', label: 'Display', icon: 'display' },
  { key: 'till', label: 'Till', icon: 'till' },
  { key: 'hub', label: 'Store hub', icon: 'online' },
  { key: 'kiosk', label: 'Lock and full screen', icon: 'lock' },
  { key: 'keys', label: 'Keyboard shortcuts', icon: 'keyboard' },
];

/** What every plugged section is given; each reads what it needs. */
export interface SettingsSectionProps {
  /** The manager approval the dialog was opened with, or null when the staff member may change settings. */
  approval: Approval | null;
  onsave: SavePreferences;
  /** Closes the dialog (the till section after signing the till out). */
  onclose: () => void;
}

export type SettingsSection = Component<SettingsSectionProps>;

// Sections found beside the dialog under their own names; one not there shows nothing.
const FILES: Readonly<Record<PluggedKey, string>> = {
  scanner: './ScannerSection.svelte',
  weighing: './ScaleSection.svelte',
  scale: './ScaleBarcodeSection.svelte',
  till: './TillSection.svelte',
};

const found = import.meta.glob<SettingsSection>(
  ['./ScannerSection.svelte', './ScaleSection.svelte', './ScaleBarcodeSection.svelte', './TillSection.svelte'],
  { eager: true, import: 'default' },
);

const registered: Partial<Record<PluggedKey, SettingsSection | null>> = {};

/** Puts a section in place of the one found under its file name; null hides it, undefined brings it back. */
export function useSettingsSection(key: PluggedKey, component: SettingsSection | null | undefined): void {
  if (component === undefined) delete registered[key];
  else registered[key] = component;
}

export function settingsSection(key: PluggedKey): SettingsSection | null {
  if (Object.hasOwn(registered, key)) return registered[key] ?? null;
  return found[FILES[key]] ?? null;
}

export function isPlugged(key: SectionKey): key is PluggedKey {
  return Object.hasOwn(FILES, key);
}
