// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { edgeMarks, scrollEdgeMarks } from './scrollEdgeMarks';

describe('which edges of a list hide entries', () => {
  test.each([
    { name: 'a list that fits', scrollTop: 0, scrollHeight: 300, clientHeight: 300, above: false, below: false },
    { name: 'at the top of a longer list', scrollTop: 0, scrollHeight: 900, clientHeight: 300, above: false, below: true },
    { name: 'half way down', scrollTop: 300, scrollHeight: 900, clientHeight: 300, above: true, below: true },
    { name: 'at the bottom', scrollTop: 600, scrollHeight: 900, clientHeight: 300, above: true, below: false },
    { name: 'one pixel off either end', scrollTop: 1, scrollHeight: 302, clientHeight: 300, above: false, below: false },
  ])('$name', ({ name: _name, above, below, ...box }) => {
    expect(edgeMarks(box)).toEqual({ above, below });
  });
});

describe('the marks on a list', () => {
  let list: HTMLElement;
  let frames: FrameRequestCallback[];

  function box(scrollTop: number, scrollHeight: number) {
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: scrollHeight });
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 300 });
    list.scrollTop = scrollTop;
  }

  function runFrames() {
    const due = frames.splice(0);
    for (const frame of due) frame(0);
  }

  beforeEach(() => {
    frames = [];
    vi.stubGlobal('requestAnimationFrame', (frame: FrameRequestCallback) => frames.push(frame));
    vi.stubGlobal('cancelAnimationFrame', () => (frames = []));
    list = document.createElement('ul');
    document.body.append(list);
  });

  afterEach(() => {
    document.body.innerHTML = '';
    vi.unstubAllGlobals();
  });

  test('follow scrolling and added entries, once a frame however many changes come', async () => {
    box(0, 900);
    const marks = scrollEdgeMarks(list);
    runFrames();
    expect([list.hasAttribute('data-more-above'), list.hasAttribute('data-more-below')]).toEqual([false, true]);
    box(600, 900);
    list.dispatchEvent(new Event('scroll'));
    list.dispatchEvent(new Event('scroll'));
    expect(frames).toHaveLength(1);
    runFrames();
    expect([list.hasAttribute('data-more-above'), list.hasAttribute('data-more-below')]).toEqual([true, false]);
    box(600, 1200);
    list.append(document.createElement('li'));
    await Promise.resolve();
    runFrames();
    expect(list.hasAttribute('data-more-below')).toBe(true);
    marks.destroy();
    list.dispatchEvent(new Event('scroll'));
    expect(frames).toHaveLength(0);
  });
});
