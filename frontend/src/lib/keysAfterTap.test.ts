// @vitest-environment jsdom
// Keys typed between a press and its click wait for the field the click opens, and reach it in order.
import { afterEach, beforeEach, expect, test } from 'vitest';
import { isReplayedKey, keepKeysAfterTaps, keysWaitFor } from './keysAfterTap';

let stop: () => void;
let button: HTMLButtonElement;
let seen: string[];
const onSeen = (event: KeyboardEvent) => seen.push(event.key);

/** A key as the browser gives it: a field it is not taken from gets its character. */
function key(name: string, fields: KeyboardEventInit = {}): void {
  const target = document.activeElement ?? document.body;
  const untaken = target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...fields }));
  if (untaken && target instanceof HTMLInputElement && name.length === 1) target.value += name;
}

function type(text: string): void {
  for (const char of text) key(char);
}

function press(): void {
  button.focus();
  button.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, isPrimary: true }));
}

function release(): void {
  button.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, isPrimary: true }));
  button.click();
}

const settle = () => new Promise((done) => setTimeout(done, 150));

beforeEach(() => {
  document.body.innerHTML = '<form><button type="button">Open</button></form>';
  button = document.querySelector('button')!;
  seen = [];
  window.addEventListener('keydown', onSeen);
  stop = keepKeysAfterTaps(window);
});

afterEach(() => {
  stop();
  window.removeEventListener('keydown', onSeen);
  document.body.innerHTML = '';
});

function opensField(onEnter?: (value: string) => void): () => HTMLInputElement | null {
  let field: HTMLInputElement | null = null;
  button.addEventListener('click', () => {
    field = document.createElement('input');
    button.form!.append(field);
    button.form!.addEventListener('submit', (event) => {
      event.preventDefault();
      onEnter?.(field!.value);
    });
    queueMicrotask(() => field!.focus());
  });
  return () => field;
}

test.each([
  { name: 'digits between the press and the click', before: '13', after: '57', value: '1357' },
  { name: 'a search typed as it opens', before: 'DEM', after: 'O-000002', value: 'DEMO-000002' },
  { name: 'a slip corrected before the field showed', before: 'ab\bc', after: 'd', value: 'acd' },
])('$name reach the field the click opened, in order', async ({ before, after, value }) => {
  const field = opensField();
  press();
  for (const char of before) key(char === '\b' ? 'Backspace' : char);
  release();
  await settle();
  type(after);
  expect(field()?.value).toBe(value);
});

test.each([
  { name: 'a tap', tapped: true },
  { name: 'a key', tapped: false },
])('keys typed while the code of what $name opened loads wait for its field', async ({ tapped }) => {
  let loaded: () => void = () => undefined;
  const loading = new Promise<void>((done) => (loaded = done));
  let field: HTMLInputElement | null = null;
  void loading.then(() => {
    field = document.createElement('input');
    document.body.append(field);
    field.focus();
  });
  if (tapped) press();
  keysWaitFor(loading);
  if (tapped) release();
  type('DEM');
  await settle();
  loaded();
  await settle();
  type('O-2');
  expect(field!.value).toBe('DEMO-2');
});

test('a label with Enter typed as its dialog opens is submitted whole', async () => {
  const submitted: string[] = [];
  opensField((value) => submitted.push(value));
  press();
  type('Table 4');
  key('Enter');
  release();
  await settle();
  expect(submitted).toEqual(['Table 4']);
});

test('a tap that opens no field hands the keys on to the page in order; other keys pass at once', async () => {
  press();
  type('12');
  key('Escape');
  key('s', { ctrlKey: true });
  expect(seen).toEqual(['Escape', 's']);
  release();
  await settle();
  expect(seen).toEqual(['Escape', 's', '1', '2']);
  type('3');
  expect(seen.at(-1)).toBe('3');
});

test('replayed keys are marked for the scanner, typed ones are not', async () => {
  const marks: boolean[] = [];
  const mark = (event: KeyboardEvent) => marks.push(isReplayedKey(event));
  window.addEventListener('keydown', mark);
  press();
  key('7');
  release();
  await settle();
  key('8');
  window.removeEventListener('keydown', mark);
  expect(marks).toEqual([true, false]);
});
