// The shared audio context and the arrival chime, on a fake audio interface.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { playArrivalChime } from './arrivalChime';
import { dropAudioContext, resumeAudio } from './audio';
import { playErrorTone } from './errorTone';

type Step = [string, number, number];

interface PlayedTone {
  type: string;
  hz: number;
  gain: Step[];
  startAt: number;
  stopAt: number;
}

const round = (n: number) => Math.round(n * 1e6) / 1e6;

class FakeAudio {
  static made = 0;
  static failNext = false;
  static played: PlayedTone[] = [];
  currentTime = 2;
  state = 'running';
  resumed = 0;
  destination = {};

  constructor() {
    FakeAudio.made++;
  }

  resume() {
    this.resumed++;
    this.state = 'running';
    return Promise.resolve();
  }

  createOscillator() {
    if (FakeAudio.failNext) {
      FakeAudio.failNext = false;
      throw new Error('the audio device went away');
    }
    const tone: PlayedTone = { type: '', hz: 0, gain: [], startAt: -1, stopAt: -1 };
    const oscillator = {
      set type(value: string) {
        tone.type = value;
      },
      frequency: {
        set value(hz: number) {
          tone.hz = hz;
        },
      },
      connect: () => undefined,
      start: (at = 0) => {
        tone.startAt = round(at);
        FakeAudio.played.push(tone);
      },
      stop: (at: number) => (tone.stopAt = round(at)),
    };
    (this as unknown as { lastTone: PlayedTone }).lastTone = tone;
    return oscillator;
  }

  createGain() {
    const owner = this as unknown as { lastTone: PlayedTone };
    const step = (kind: string) => (value: number, at: number) => owner.lastTone.gain.push([kind, value, round(at)]);
    return {
      gain: { value: 1, setValueAtTime: step('set'), linearRampToValueAtTime: step('linear'), exponentialRampToValueAtTime: step('exponential') },
      connect: () => undefined,
    };
  }
}

beforeEach(() => {
  FakeAudio.made = 0;
  FakeAudio.failNext = false;
  FakeAudio.played = [];
  vi.stubGlobal('AudioContext', FakeAudio);
});

afterEach(() => {
  vi.unstubAllGlobals();
  dropAudioContext();
});

describe('the arrival chime', () => {
  test('two sine tones rising to 0.18 in 20 ms and fading out, each stopping 50 ms after its end', () => {
    playArrivalChime();
    expect(FakeAudio.played).toEqual([
      {
        type: 'sine',
        hz: 659.25,
        gain: [['set', 0, 2], ['linear', 0.18, 2.02], ['exponential', 0.0001, 2.32]],
        startAt: 2,
        stopAt: 2.37,
      },
      {
        type: 'sine',
        hz: 987.77,
        gain: [['set', 0, 2.16], ['linear', 0.18, 2.18], ['exponential', 0.0001, 2.58]],
        startAt: 2.16,
        stopAt: 2.63,
      },
    ]);
  });

  test('a chime that fails drops the context, and the next one builds a new context and plays', () => {
    FakeAudio.failNext = true;
    expect(() => playArrivalChime()).not.toThrow();
    expect(FakeAudio.played).toEqual([]);
    playArrivalChime();
    expect(FakeAudio.made).toBe(2);
    expect(FakeAudio.played).toHaveLength(2);
  });

  test('is silent without an audio interface', () => {
    vi.stubGlobal('AudioContext', undefined);
    expect(() => playArrivalChime()).not.toThrow();
  });
});

describe('the one audio context', () => {
  test('the error tone and the chime play on the same context', () => {
    playErrorTone();
    playArrivalChime();
    playErrorTone();
    expect(FakeAudio.made).toBe(1);
    expect(FakeAudio.played.map((tone) => tone.type)).toEqual(['square', 'sine', 'sine', 'square']);
  });

  test.each([
    { name: 'resumes a suspended context once it is asked', state: 'suspended', resumed: 1 },
    { name: 'leaves a running context alone', state: 'running', resumed: 0 },
  ])('a press $name', ({ state, resumed }) => {
    let context: FakeAudio | null = null;
    vi.stubGlobal(
      'AudioContext',
      class extends FakeAudio {
        constructor() {
          super();
          this.state = state;
          context = this;
        }
      },
    );
    resumeAudio();
    resumeAudio();
    expect(context!.resumed).toBe(resumed);
  });
});
