// The frontend's one audio context, shared by every sound of the till (the error tone, the kitchen's arrival
// chime). Made on first use and kept; a sound that fails to build or play drops it, and the next sound makes a
// new one. Tills without sound, or a web view that refuses one, stay silent.

export interface SoundContext {
  readonly currentTime: number;
  readonly destination: AudioNode;
  readonly state?: string;
  createOscillator(): OscillatorNode;
  createGain(): GainNode;
  resume?(): Promise<void>;
}

type SoundContextMaker = new () => SoundContext;

let shared: SoundContext | null = null;

/** The shared context, made now when there is none; null where none can be made. */
export function audioContext(): SoundContext | null {
  if (shared !== null) return shared;
  const Maker = (globalThis as { AudioContext?: SoundContextMaker }).AudioContext;
  if (Maker === undefined) return null;
  try {
    shared = new Maker();
  } catch {
    return null;
  }
  return shared;
}

/** Runs `play` on the shared context; a failure drops the context instead of reaching the caller. */
export function playSound(play: (context: SoundContext) => void): void {
  const context = audioContext();
  if (context === null) return;
  try {
    play(context);
  } catch {
    if (shared === context) shared = null;
  }
}

/** The web view holds a context suspended until the page is used; a press lets it play again. */
export function resumeAudio(): void {
  const context = audioContext();
  if (context?.state !== 'suspended' || typeof context.resume !== 'function') return;
  context.resume().catch(() => undefined);
}

/** Forgets the context; for tests that install their own. */
export function dropAudioContext(): void {
  shared = null;
}
