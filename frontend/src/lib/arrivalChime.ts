// The kitchen screen's chime for newly arrived tickets: two rising sine tones on the shared audio context.
import { playSound } from './audio';

interface Tone {
  hz: number;
  // Seconds after the chime starts.
  at: number;
  seconds: number;
}

const TONES: readonly Tone[] = [
  { hz: 659.25, at: 0, seconds: 0.32 },
  { hz: 987.77, at: 0.16, seconds: 0.42 },
];
const PEAK_GAIN = 0.18;
// An exponential ramp cannot reach 0.
const END_GAIN = 0.0001;
const RISE_SECONDS = 0.02;
const STOP_AFTER_SECONDS = 0.05;

export function playArrivalChime(): void {
  playSound((context) => {
    const start = context.currentTime;
    for (const tone of TONES) {
      const begin = start + tone.at;
      const end = begin + tone.seconds;
      const oscillator = context.createOscillator();
      const gain = context.createGain();
      oscillator.type = 'sine';
      oscillator.frequency.value = tone.hz;
      gain.gain.setValueAtTime(0, begin);
      gain.gain.linearRampToValueAtTime(PEAK_GAIN, begin + RISE_SECONDS);
      gain.gain.exponentialRampToValueAtTime(END_GAIN, end);
      oscillator.connect(gain);
      gain.connect(context.destination);
      oscillator.start(begin);
      oscillator.stop(end + STOP_AFTER_SECONDS);
    }
  });
}
