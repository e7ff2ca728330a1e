import { render } from 'svelte/server';
import { describe, expect, it } from 'vitest';
import Icon from './Icon.svelte';
import { iconNames, iconPaths, type IconName } from './icons';

const allNames = [
  'search', 'user', 'tag', 'pause', 'recall', 'returns', 'cash', 'report', 'lock', 'menu',
  'offline', 'online', 'printer', 'close', 'plus', 'minus', 'trash', 'check', 'alert', 'back',
  'forward', 'down', 'settings', 'help', 'refresh', 'grid', 'list', 'gift', 'phone', 'drawer',
  'scan', 'clock', 'sync', 'display', 'till', 'scale', 'barcode', 'keyboard', 'ban', 'shield',
];

function drawIcon(props: { name: string; size?: number; label?: string | null }) {
  return render(Icon, { props: props as { name: IconName } }).body;
}

const pathCount = (html: string) => (html.match(/<path /g) ?? []).length;

describe('icon set', () => {
  it('has exactly the forty names, each with its own drawing', () => {
    expect([...iconNames].sort()).toEqual([...allNames].sort());
    for (const name of allNames) expect(iconPaths[name as IconName].length, name).toBeGreaterThan(0);
    const drawings = new Set(allNames.map((name) => iconPaths[name as IconName].join(' ')));
    expect(drawings.size).toBe(allNames.length);
  });
});

describe('Icon', () => {
  it('draws one stroked path per entry in the current colour at the given size', () => {
    const html = drawIcon({ name: 'printer', size: 32 });
    expect(pathCount(html)).toBe(iconPaths.printer.length);
    for (const attribute of [
      'viewBox="0 0 24 24"', 'width="32"', 'height="32"', 'fill="none"', 'stroke="currentColor"',
      'stroke-width="1.8"', 'stroke-linecap="round"', 'stroke-linejoin="round"', 'focusable="false"',
    ])
      expect(html).toContain(attribute);
  });

  it('is 20 pixels unless told otherwise', () => {
    const html = drawIcon({ name: 'check' });
    expect(html).toContain('width="20"');
    expect(html).toContain('height="20"');
  });

  it('keeps its size but draws nothing for a name outside the set', () => {
    for (const name of ['no-such-icon', 'toString', 'constructor']) {
      const html = drawIcon({ name, size: 28 });
      expect(html, name).toContain('width="28"');
      expect(html, name).toContain('height="28"');
      expect(pathCount(html), name).toBe(0);
    }
  });

  it('is an image with a name when labelled, and hidden from assistive technology otherwise', () => {
    const labelled = drawIcon({ name: 'alert', label: 'Warning' });
    expect(labelled).toContain('role="img"');
    expect(labelled).toContain('aria-label="Warning"');
    expect(labelled).not.toContain('aria-hidden');

    const plain = drawIcon({ name: 'alert' });
    expect(plain).toContain('aria-hidden="true"');
    expect(plain).not.toContain('role=');
    expect(plain).not.toContain('aria-label');
  });
});
