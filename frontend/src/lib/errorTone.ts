// The short beep that goes with an error message. Tills without sound, or a browser that refuses, stay silent.

interface ToneContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  createOscillator(): OscillatorNode;
  createGain(): GainNode;
}

type ToneContextMaker = new () => ToneContext;

const TONE_HZ = 880;
const TONE_SECONDS = 0.16;
const TONE_GAIN = 0.08;

let shared: ToneContext | null = null;

export function playErrorTone(): void {
  try {
    if (shared === null) {
      const Maker = (globalThis as { AudioContext?: ToneContextMaker }).AudioContext;
      if (Maker === undefined) return;
      shared = new Maker();
    }
    const context = shared;
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'square';
    oscillator.frequency.value = TONE_HZ;
    gain.gain.value = TONE_GAIN;
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start();
    oscillator.stop(context.currentTime + TONE_SECONDS);
  } catch {
    // No sound is no reason to stop the sale.
  }
}

/** Forgets the audio context; for tests that install their own. */
export function resetErrorTone(): void {
  shared = null;
}
