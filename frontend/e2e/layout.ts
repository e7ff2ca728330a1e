// Layout faults of the page as shown, measured on its elements' boxes in the browser: text over text or a
// control, content (a full-window dialog's header, a dialog short of the whole window) under the window buttons
// or a notice, content cut off by its container or the window, content at the window's edge, a primary action
// out of sight and a label run together with (or placed away from) its value; and keys typed landing in a field
// behind the dialog on top. Shared by the browser tests that walk the screens at several window and text sizes.
import { mkdir } from 'node:fs/promises';
import { resolve } from 'node:path';
import type { Locator, Page } from 'playwright-core';

export interface Look {
  width: number;
  height: number;
  theme: 'light' | 'dark';
  // The text size preference, per cent.
  textSize: 100 | 150;
}

export const LOOKS: Look[] = [1366, 1024].flatMap((width) =>
  (['light', 'dark'] as const).flatMap((theme) =>
    ([100, 150] as const).map((textSize) => ({ width, height: width === 1366 ? 768 : 700, theme, textSize })),
  ),
);

// Content keeps this far from the window's edges.
export const EDGE_GAP_PX = 8;

const PRIMARY_MARK = 'data-layout-primary';

// Runs in the page: the layer on top, the innermost modal dialog that is uppermost at its own centre, else the
// whole page.
function topLayer(): Element {
  const dialogs = Array.from(document.querySelectorAll('[role="dialog"][aria-modal="true"], [role="alertdialog"]')).filter(
    (d) => {
      if (!d.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
      const r = d.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 24));
      return hit !== null && d.contains(hit);
    },
  );
  return dialogs.find((d) => !dialogs.some((other) => other !== d && d.contains(other))) ?? document.body;
}

// Runs in the page: the faults of what it shows now, one line each.
function measure({ edgeGap, primaryMark, layer }: { edgeGap: number; primaryMark: string; layer: Element }): string[] {
  type Box = { left: number; top: number; right: number; bottom: number };
  const faults = new Set<string>();
  const vw = document.documentElement.clientWidth;
  const vh = document.documentElement.clientHeight;
  const viewport: Box = { left: 0, top: 0, right: vw, bottom: vh };

  const boxOf = (r: DOMRect | Box): Box => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  const area = (b: Box) => Math.max(0, b.right - b.left) * Math.max(0, b.bottom - b.top);
  const meet = (a: Box, b: Box): Box => ({
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  });
  // Overlap by more than a pixel both ways; touching and anti-aliased edges do not count.
  const overlaps = (a: Box, b: Box) => {
    const m = meet(a, b);
    return m.right - m.left > 1 && m.bottom - m.top > 1;
  };
  const inflate = (b: Box, by: number): Box => ({ left: b.left - by, top: b.top - by, right: b.right + by, bottom: b.bottom + by });
  const name = (el: Element) => {
    const text = (el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 40);
    const label = el.getAttribute('aria-label');
    const cls = typeof el.className === 'string' ? el.className.replace(/\s*svelte-\w+/g, '').trim().split(/\s+/)[0] : '';
    return `<${el.tagName.toLowerCase()}${cls ? '.' + cls : ''}> "${label ?? text}"`;
  };

  const shown = (el: Element) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });

  // Always on top of the layer: the window buttons and the notices.
  const overlays = Array.from(document.querySelectorAll('.window-controls, .notices'));
  const inOverlay = (el: Element) => overlays.some((o) => o.contains(el));

  // An element's clipping ancestors, by the containing block chain.
  const clippers = (el: Element, self: boolean): Element[] => {
    const found: Element[] = [];
    let position = self ? 'static' : getComputedStyle(el).position;
    for (let a = self ? el : el.parentElement; a !== null && position !== 'fixed'; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (position === 'absolute' && s.position === 'static' && s.transform === 'none') continue;
      if (s.overflowX !== 'visible' || s.overflowY !== 'visible') found.push(a);
      position = s.position;
    }
    return found;
  };
  const clipBox = (a: Element): Box => {
    const r = a.getBoundingClientRect();
    const left = r.left + a.clientLeft;
    const top = r.top + a.clientTop;
    return { left, top, right: left + a.clientWidth, bottom: top + a.clientHeight };
  };
  // Deliberate hiding: screen-reader-only text, text shortened with an ellipsis or a line clamp, and inert
  // content on its way out.
  const hidden = (el: Element) => {
    for (let a: Element | null = el; a !== null && a !== document.body; a = a.parentElement) {
      const r = a.getBoundingClientRect();
      const s = getComputedStyle(a);
      if ((r.width <= 1 || r.height <= 1) && s.overflow !== 'visible') return true;
      if (s.textOverflow === 'ellipsis' || s.webkitLineClamp !== 'none') return true;
      if (a.hasAttribute('inert')) return true;
    }
    return false;
  };

  // The part of `box` left by the clipping chain (from `el` itself for its text); null when none is. A part
  // cut off by a container that cannot scroll to it (or by the window) is a fault.
  const scrollable = (v: string) => v === 'auto' || v === 'scroll';
  const visiblePart = (el: Element, box: Box, what: string, checkCut: boolean): Box | null => {
    let part = box;
    for (const a of clippers(el, what === 'Text')) {
      const clip = clipBox(a);
      const s = getComputedStyle(a);
      const m = meet(part, clip);
      if (m.right - m.left <= 0 || m.bottom - m.top <= 0) return null;
      if (checkCut) {
        const canUp = scrollable(s.overflowY) && a.scrollTop > 0.5;
        const canDown = scrollable(s.overflowY) && a.scrollTop + a.clientHeight < a.scrollHeight - 0.5;
        const canLeft = scrollable(s.overflowX) && a.scrollLeft > 0.5;
        const canRight = scrollable(s.overflowX) && a.scrollLeft + a.clientWidth < a.scrollWidth - 0.5;
        const cut =
          (part.top < clip.top - 0.5 && !canUp) ||
          (part.bottom > clip.bottom + 0.5 && !canDown) ||
          (part.left < clip.left - 0.5 && !canLeft) ||
          (part.right > clip.right + 0.5 && !canRight);
        if (cut) faults.add(`${what} cut off by its container: ${name(el)} in ${name(a)}`);
      }
      part = m;
    }
    const m = meet(part, viewport);
    if (m.right - m.left <= 0 || m.bottom - m.top <= 0) return null;
    if (checkCut && (part.left < -0.5 || part.top < -0.5 || part.right > vw + 0.5 || part.bottom > vh + 0.5)) {
      faults.add(`${what} cut off by the window: ${name(el)}`);
    }
    return m;
  };

  // Focus rings as the style sheets draw them: outline width plus offset, per :focus-visible rule.
  const ringRules: { selector: string; extent: number }[] = [];
  const readRules = (rules: CSSRuleList) => {
    for (const rule of Array.from(rules)) {
      if (rule instanceof CSSStyleRule && rule.selectorText.includes(':focus-visible')) {
        const width = parseFloat(rule.style.outlineWidth || '0') || 0;
        const offset = parseFloat(rule.style.outlineOffset || '0') || 0;
        for (const part of rule.selectorText.split(',')) {
          if (!part.includes(':focus-visible')) continue;
          const selector = part.replace(/:focus-visible/g, '').trim() || '*';
          ringRules.push({ selector, extent: Math.max(0, width + offset) });
        }
      } else if ('cssRules' in rule && (rule as CSSGroupingRule).cssRules) {
        readRules((rule as CSSGroupingRule).cssRules);
      }
    }
  };
  for (const sheet of Array.from(document.styleSheets)) {
    try {
      readRules(sheet.cssRules);
    } catch {
      // A sheet of another origin: none is loaded.
    }
  }
  const ring = (el: Element) => {
    let extent = 0;
    for (const rule of ringRules) {
      try {
        if (el.matches(rule.selector)) extent = Math.max(extent, rule.extent);
      } catch {
        // A selector the page's engine reads but matches() does not.
      }
    }
    return extent;
  };

  const inLayer = (el: Element) => layer.contains(el) && !inOverlay(el);

  // Text: each line of each text node, its height trimmed to the line height (the glyphs' room).
  interface Text {
    el: Element;
    box: Box;
    // Shown whole, not partly scrolled out of sight.
    whole: boolean;
  }
  const texts: Text[] = [];
  const walker = document.createTreeWalker(layer, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
    if (!(node.textContent ?? '').trim()) continue;
    const el = node.parentElement;
    if (el === null || !inLayer(el) || !shown(el) || hidden(el)) continue;
    if (el.closest('script, style, template, title')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const style = getComputedStyle(el);
    const lineHeight = parseFloat(style.lineHeight) || parseFloat(style.fontSize) * 1.2;
    for (const r of Array.from(range.getClientRects())) {
      if (r.width < 1 || r.height < 1) continue;
      const trim = Math.max(0, (r.height - lineHeight) / 2);
      const box = { left: r.left, top: r.top + trim, right: r.right, bottom: r.bottom - trim };
      const part = visiblePart(el, box, 'Text', true);
      if (part !== null) texts.push({ el, box: part, whole: area(part) >= area(box) - 1 });
    }
  }

  // Controls, with the box one sees: the border box where it has a border, background or shadow, else its
  // text and icons.
  const controlSelector =
    'button, input:not([type="hidden"]), select, textarea, a[href], [role="button"], [role="tab"], [role="radio"], [role="checkbox"], [role="switch"], [role="option"], [tabindex]:not([tabindex="-1"])';
  const painted = (s: CSSStyleDeclaration) => {
    const border = ['Top', 'Right', 'Bottom', 'Left'].some(
      (side) =>
        parseFloat(s.getPropertyValue(`border-${side.toLowerCase()}-width`)) > 0 &&
        s.getPropertyValue(`border-${side.toLowerCase()}-style`) !== 'none' &&
        !/rgba\(.*,\s*0\)$|transparent/.test(s.getPropertyValue(`border-${side.toLowerCase()}-color`)),
    );
    const background = !/rgba\(0, 0, 0, 0\)|transparent/.test(s.backgroundColor) || s.backgroundImage !== 'none';
    return border || background || s.boxShadow !== 'none';
  };
  interface Control {
    el: Element;
    box: Box;
    whole: boolean;
  }
  const controls: Control[] = [];
  for (const el of Array.from(layer.querySelectorAll(controlSelector))) {
    if (!inLayer(el) || !shown(el) || hidden(el)) continue;
    if (el.parentElement?.closest(controlSelector) && !el.matches('input, select, textarea')) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    let box: Box | null = boxOf(r);
    if (!painted(getComputedStyle(el))) {
      const inner = Array.from(el.querySelectorAll('svg')).map((svg) => boxOf(svg.getBoundingClientRect()));
      for (const t of texts) if (el.contains(t.el)) inner.push(t.box);
      if (inner.length === 0) continue;
      box = inner.reduce((u, b) => ({
        left: Math.min(u.left, b.left),
        top: Math.min(u.top, b.top),
        right: Math.max(u.right, b.right),
        bottom: Math.max(u.bottom, b.bottom),
      }));
    }
    const extent = ring(el);
    // The ring must fit wherever the control itself is whole.
    if (visiblePart(el, boxOf(r), 'Control', true) === null) continue;
    if (extent > 0) visiblePart(el, inflate(boxOf(r), extent), 'Focus ring', true);
    const part = visiblePart(el, box, 'Control', false);
    if (part !== null) controls.push({ el, box: part, whole: area(part) >= area(box) - 1 });
  }

  // Text over text (of another element) or over a control it is not part of.
  for (let i = 0; i < texts.length; i++) {
    for (let j = i + 1; j < texts.length; j++) {
      const a = texts[i];
      const b = texts[j];
      if (a.el === b.el || !overlaps(a.box, b.box)) continue;
      faults.add(`Text over text: ${name(a.el)} and ${name(b.el)}`);
    }
    for (const c of controls) {
      const t = texts[i];
      if (c.el.contains(t.el) || t.el.contains(c.el) || !overlaps(t.box, c.box)) continue;
      // A field's own label and hint sit beside it, never on it.
      faults.add(`Text over a control: ${name(t.el)} on ${name(c.el)}`);
    }
  }

  // Nothing of the layer under the window buttons, nor a dialog short of the whole window; no control under a
  // notice.
  const buttons = document.querySelector('.window-controls');
  const corner = buttons !== null && shown(buttons) ? boxOf(buttons.getBoundingClientRect()) : null;
  if (corner !== null) {
    const own = layer === document.body ? null : layer.getBoundingClientRect();
    if (own !== null && !(own.width >= vw - 1 && own.height >= vh - 1) && overlaps(boxOf(own), corner)) {
      faults.add(`Dialog under the window buttons: ${name(layer)}`);
    }
    for (const t of texts) if (overlaps(t.box, corner)) faults.add(`Text under the window buttons: ${name(t.el)}`);
    for (const c of controls) if (overlaps(c.box, corner)) faults.add(`Control under the window buttons: ${name(c.el)}`);
    // A dialog that fills the window keeps its header row (its title and close button) out of the corner, as
    // the status strip does: a close button just under the window's reads as that one.
    const header = layer === document.body ? null : layer.querySelector(':scope > header');
    if (header !== null && shown(header) && overlaps(boxOf(header.getBoundingClientRect()), corner)) {
      faults.add(`Dialog header under the window buttons: ${name(header)}`);
    }
  }
  // A control in a scrolling list can be brought out from under a notice.
  const scrolls = (el: Element) => clippers(el, false).some((a) => scrollable(getComputedStyle(a).overflowY));
  for (const notice of Array.from(document.querySelectorAll('.notices .notice')).filter(shown)) {
    const box = boxOf(notice.getBoundingClientRect());
    for (const c of controls) if (overlaps(c.box, box) && !scrolls(c.el)) faults.add(`Control under a notice: ${name(c.el)}`);
  }

  // A gap to the window's edges: text, controls and boxes drawn with a border all round or a shadow.
  const near = (b: Box) =>
    b.left < edgeGap - 0.5 || b.top < edgeGap - 0.5 || b.right > vw - edgeGap + 0.5 || b.bottom > vh - edgeGap + 0.5;
  // Content that scrolls on past the window's edge stands where the scrolling leaves it.
  const scrolledOn = (el: Element) =>
    clippers(el, false).some((a) => {
      const st = getComputedStyle(a);
      return (scrollable(st.overflowY) && a.scrollHeight > a.clientHeight + 0.5) || (scrollable(st.overflowX) && a.scrollWidth > a.clientWidth + 0.5);
    });
  for (const t of texts) if (t.whole && near(t.box) && !scrolledOn(t.el)) faults.add(`Text at the window's edge: ${name(t.el)}`);
  for (const c of controls) if (c.whole && near(c.box) && !scrolledOn(c.el)) faults.add(`Control at the window's edge: ${name(c.el)}`);
  for (const el of Array.from(layer.querySelectorAll('*'))) {
    if (!inLayer(el) || el.matches(controlSelector) || !shown(el)) continue;
    const s = getComputedStyle(el);
    const sides = ['top', 'right', 'bottom', 'left'].filter(
      (side) => parseFloat(s.getPropertyValue(`border-${side}-width`)) > 0 && s.getPropertyValue(`border-${side}-style`) !== 'none',
    );
    if (sides.length < 4 && s.boxShadow === 'none') continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || (r.width >= vw - 1 && r.height >= vh - 1)) continue;
    const part = visiblePart(el, boxOf(r), 'Box', false);
    if (part === null) continue;
    if (area(part) >= area(boxOf(r)) - 1 && near(part)) faults.add(`Box at the window's edge: ${name(el)}`);
    // A panel or card reaching into the window buttons' corner.
    if (corner !== null && overlaps(part, corner)) faults.add(`Box under the window buttons: ${name(el)}`);
  }
  if (document.scrollingElement && document.scrollingElement.scrollWidth > vw + 0.5) faults.add('The window scrolls sideways');

  // The primary action in sight as it stands, nothing over its middle.
  const primary = document.querySelector(`[${primaryMark}]`);
  if (primary !== null) {
    const r = boxOf(primary.getBoundingClientRect());
    const part = shown(primary) ? visiblePart(primary, r, 'Primary action', false) : null;
    const whole = part !== null && area(part) >= area(r) - 1;
    const hit = whole ? document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2) : null;
    if (!whole || hit === null || !primary.contains(hit)) faults.add(`Primary action out of sight: ${name(primary)}`);
  }

  // Labels and their values: the value right of its label with a gap, or below it, and no other label
  // nearer to it than its own.
  const textBoxes = (el: Element) => texts.filter((t) => el.contains(t.el)).map((t) => t.box);
  const span = (boxes: Box[]): Box | null =>
    boxes.length === 0
      ? null
      : boxes.reduce((u, b) => ({
          left: Math.min(u.left, b.left),
          top: Math.min(u.top, b.top),
          right: Math.max(u.right, b.right),
          bottom: Math.max(u.bottom, b.bottom),
        }));
  const labels = Array.from(layer.querySelectorAll('.label, dt, th[scope="row"]'))
    .filter((el) => inLayer(el))
    .map((el) => ({ el, box: span(textBoxes(el)) }))
    .filter((l): l is { el: Element; box: Box } => l.box !== null);
  const distance = (a: Box, b: Box) => {
    const dx = Math.max(0, a.left - b.right, b.left - a.right);
    const dy = Math.max(0, a.top - b.bottom, b.top - a.bottom);
    return Math.hypot(dx, dy);
  };
  for (const label of labels) {
    const value = label.el.nextElementSibling;
    if (value === null || value.matches('.label, dt, th')) continue;
    const lines = textBoxes(value);
    const box = span(lines.length > 0 ? lines : controls.filter((c) => value.contains(c.el)).map((c) => c.box));
    if (box === null) continue;
    const first = lines[0] ?? box;
    const sameLine = Math.min(first.bottom, label.box.bottom) - Math.max(first.top, label.box.top) > 1;
    const right = first.left >= label.box.right + 4;
    const below = box.top >= label.box.bottom - 1;
    if (sameLine ? !right : !below) {
      faults.add(`Label run into its value: ${name(label.el)} and ${name(value)}`);
      continue;
    }
    // A value stacked under its label: no other label above it may be nearer (a grid of facts put out of
    // order); values beside their labels are rows and tables, read across.
    if (sameLine || !label.el.matches('dt')) continue;
    const own = distance(label.box, box);
    const nearer = labels.find(
      (other) =>
        other.el !== label.el &&
        other.box.top <= box.top + 1 &&
        other.box.left <= box.right &&
        distance(other.box, box) < own - 1,
    );
    if (nearer) faults.add(`Value nearer another label: ${name(value)} of ${name(label.el)}, near ${name(nearer.el)}`);
  }

  return [...faults];
}

// Runs animations to their end, so that boxes stand where they stay. No page timers or frames are waited
// for: a test may hold the page's clock.
async function settle(page: Page): Promise<void> {
  let quiet = 0;
  for (let round = 0; round < 12 && quiet < 2; round++) {
    const running = await page.evaluate(() => {
      const finite = document.getAnimations().filter((a) => {
        const timing = a.effect?.getComputedTiming();
        return a.playState === 'running' && timing?.iterations !== Infinity;
      });
      for (const a of finite) a.finish();
      return finite.length;
    });
    // The page's own tasks (the animations' ends, size observers starting new ones) run meanwhile.
    await page.waitForTimeout(25);
    quiet = running === 0 ? quiet + 1 : 0;
  }
}

async function apply(page: Page, look: Look): Promise<void> {
  await page.setViewportSize({ width: look.width, height: look.height });
  await page.evaluate(({ theme, scale }) => {
    document.documentElement.setAttribute('data-theme', theme);
    document.documentElement.style.setProperty('--text-scale', String(scale));
    // What places itself by the window's size (the notices) places itself again, as at a start in this look.
    window.dispatchEvent(new Event('resize'));
  }, { theme: look.theme, scale: look.textSize / 100 });
  await settle(page);
}

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

// Typed into whatever has the focus: digits, which no screen takes as a shortcut, fewer than a PIN has (a PIN
// pad submits on its length), no Enter, and pauses above the scanner's 30 ms, so that no scan is taken.
const PROBE = '12';
const PROBE_GAP_MS = 60;

// Runs in the page: every field's text before the probe.
function fieldValues(): Map<Field, string> {
  return new Map(Array.from(document.querySelectorAll<Field>('input, textarea, select'), (f) => [f, f.value]));
}

// Runs in the page after the probe: where its keys landed, one fault a field, with each field put back as it
// was; and whether a PIN pad had them, which takes digits without showing them in its field.
function probeLanded({ before, layer }: { before: Map<Field, string>; layer: Element }): { faults: string[]; pin: boolean } {
  const said = (el: Element) =>
    `<${el.tagName.toLowerCase()}> "${el.getAttribute('aria-label') ?? el.getAttribute('placeholder') ?? (el.textContent ?? '').replace(/\s+/g, ' ').trim().slice(0, 40)}"`;
  const faults: string[] = [];
  const active = document.activeElement;
  for (const [field, was] of before) {
    if (!field.isConnected || field.value === was) continue;
    if (!layer.contains(field)) faults.push(`Keys typed land behind ${said(layer)}, in ${said(field)}`);
    else if (field !== active) faults.push(`Keys typed land in a field without the focus: ${said(field)}`);
    const proto = Object.getPrototypeOf(field) as object;
    Object.getOwnPropertyDescriptor(proto, 'value')?.set?.call(field, was);
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
  }
  return { faults, pin: active?.closest('.pin-pad') != null };
}

/** Where keys typed now land: in the field that has the focus, or nowhere, never in one behind the layer on top. */
async function focusFaults(page: Page): Promise<string[]> {
  const layer = await page.evaluateHandle(topLayer);
  const before = await page.evaluateHandle(fieldValues);
  try {
    await page.keyboard.type(PROBE, { delay: PROBE_GAP_MS });
    const { faults, pin } = await page.evaluate(probeLanded, { before, layer });
    if (pin) for (let i = 0; i < PROBE.length; i++) await page.keyboard.press('Backspace');
    await settle(page);
    return faults;
  } finally {
    await before.dispose();
    await layer.dispose();
  }
}

export const SCREENSHOT_DIR = resolve(import.meta.dirname, '..', '..', 'build', 'screenshots');

export interface Shown {
  // The action the screen is for; it has to be in sight without scrolling.
  primary?: Locator;
  // Written at 1366x768 into build/screenshots as <name>.png.
  screenshot?: string;
}

/**
 * The faults of what the page shows, in every look, and of where keys typed then land; the page is left at
 * the first look. `showing` is what the state shows once it stands (its dialog, its screen, the text it is
 * named for): it is waited for before anything is measured, so that no look runs while the state mounts.
 * Each fault line starts with `state` and the look.
 */
export async function layoutFaults(page: Page, state: string, showing: Locator, shown: Shown = {}): Promise<string[]> {
  const faults: string[] = [];
  await showing.waitFor();
  if (shown.primary) await shown.primary.evaluate((el, mark) => el.setAttribute(mark, ''), PRIMARY_MARK);
  try {
    for (const look of LOOKS) {
      await apply(page, look);
      const layer = await page.evaluateHandle(topLayer);
      const found = await page.evaluate(measure, { edgeGap: EDGE_GAP_PX, primaryMark: PRIMARY_MARK, layer });
      await layer.dispose();
      const where = `${state} at ${look.width}x${look.height}, ${look.theme}, text ${look.textSize}%`;
      faults.push(...found.map((fault) => `${where}: ${fault}`));
      if (shown.screenshot && look === LOOKS[0]) {
        await mkdir(SCREENSHOT_DIR, { recursive: true });
        await page.screenshot({ path: resolve(SCREENSHOT_DIR, `${shown.screenshot}.png`) });
      }
    }
  } finally {
    await apply(page, LOOKS[0]);
    if (shown.primary) await shown.primary.evaluate((el, mark) => el.removeAttribute(mark), PRIMARY_MARK).catch(() => undefined);
  }
  const first = LOOKS[0];
  const where = `${state} at ${first.width}x${first.height}, ${first.theme}, text ${first.textSize}%`;
  faults.push(...(await focusFaults(page)).map((fault) => `${where}: ${fault}`));
  return faults;
}
