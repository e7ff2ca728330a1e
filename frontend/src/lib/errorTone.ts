// The short beep that goes with an error message, on the frontend's one audio context.
import { playSound } from './audio';

const TONE_HZ = 880;
const TONE_SECONDS = 0.16;
const TONE_GAIN = 0.08;

export function playErrorTone(): void {
  playSound((context) => {
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = 'square';
    oscillator.frequency.value = TONE_HZ;
    gain.gain.value = TONE_GAIN;
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.start();
    oscillator.stop(context.currentTime + TONE_SECONDS);
  });
}
