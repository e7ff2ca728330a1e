// @vitest-environment jsdom
import { afterEach, beforeEach, expect, test } from 'vitest';
import { holdScansWhileTyping } from './holdScansWhileTyping';
import { ScanRouter } from './scanner';

let router: ScanRouter;
let delivered: string[];
let form: HTMLElement;

function field(html: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.firstElementChild as HTMLElement;
}

beforeEach(() => {
  router = new ScanRouter();
  delivered = [];
  router.push((code) => delivered.push(code));
  form = document.createElement('form');
  form.append(field('<input name="name">'), field('<textarea name="note"></textarea>'), field('<button type="button">Chip</button>'));
  document.body.append(form, field('<input name="outside">'));
});

afterEach(() => {
  document.body.innerHTML = '';
});

function focus(name: string) {
  const target =
    document.querySelector<HTMLElement>(`[name="${name}"]`) ??
    Array.from(document.querySelectorAll('button')).find((b) => b.textContent === name)!;
  target.focus();
}

test('scans wait while a field of the form has the focus, moving between its fields included', () => {
  const action = holdScansWhileTyping(form, router);
  focus('name');
  router.deliver('4006381333931');
  focus('note');
  router.deliver('5449000000996');
  expect(delivered).toEqual([]);
  focus('Chip');
  expect(delivered).toEqual(['4006381333931', '5449000000996']);
  router.deliver('9780201379624');
  expect(delivered).toHaveLength(3);
  action.destroy();
});

test.each([
  { name: 'a field outside the form', leave: () => focus('outside') },
  { name: 'the form going away', leave: (destroy: () => void) => destroy() },
])('the queued scans are handed on when the focus leaves for $name', ({ leave }) => {
  const action = holdScansWhileTyping(form, router);
  focus('name');
  router.deliver('4006381333931');
  leave(() => action.destroy());
  expect(delivered).toEqual(['4006381333931']);
  action.destroy();
});

test('a field focused before the form takes the action holds the scans too', () => {
  focus('name');
  const action = holdScansWhileTyping(form, router);
  router.deliver('4006381333931');
  expect(delivered).toEqual([]);
  action.destroy();
  expect(delivered).toEqual(['4006381333931']);
});
