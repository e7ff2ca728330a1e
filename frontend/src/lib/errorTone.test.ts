import { afterEach, describe, expect, test, vi } from 'vitest';
import { dropAudioContext } from './audio';
import { playErrorTone } from './errorTone';

afterEach(() => {
  vi.unstubAllGlobals();
  dropAudioContext();
});

class FakeAudio {
  static played: Record<string, unknown>[] = [];
  currentTime = 2;
  destination = { name: 'speaker' };
  createGain() {
    return { gain: { value: 1 }, connect: vi.fn() };
  }
  createOscillator() {
    const tone: Record<string, unknown> = { type: 'sine', frequency: { value: 440 }, connect: vi.fn() };
    tone.start = () => FakeAudio.played.push(tone);
    tone.stop = (at: number) => (tone.stopAt = at);
    return tone;
  }
}

describe('the error tone', () => {
  test('is a square wave of 880 Hz for 160 ms', () => {
    FakeAudio.played = [];
    vi.stubGlobal('AudioContext', FakeAudio);
    playErrorTone();
    playErrorTone();
    expect(FakeAudio.played).toHaveLength(2);
    expect(FakeAudio.played[0]).toMatchObject({ type: 'square', frequency: { value: 880 }, stopAt: 2.16 });
  });

  test.each([
    { name: 'no audio', audio: undefined },
    {
      name: 'audio that refuses',
      audio: class {
        constructor() {
          throw new Error('not allowed');
        }
      },
    },
  ])('with $name nothing fails', ({ audio }) => {
    vi.stubGlobal('AudioContext', audio);
    expect(() => playErrorTone()).not.toThrow();
  });
});
