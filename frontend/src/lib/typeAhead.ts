// Digits typed while a screen is on its way. A bill's pay screen opens only once the till core has held the
// bill, and what the cashier types meanwhile falls on the button that was tapped; it is kept here until the
// screen's field takes it.
import { isTextField } from './holdScansWhileTyping';

// What a money field takes.
const KEPT = /^[0-9.]$/;

export class TypeAhead {
  private typed = '';
  private remove: (() => void) | null = null;

  /** Keeps the digits and points typed from now on outside a text field; a second start begins again. */
  start(target: EventTarget | undefined = globalThis.window): void {
    this.take();
    if (target === undefined) return;
    const onKey = (event: Event) => {
      const press = event as KeyboardEvent;
      if (press.defaultPrevented || press.ctrlKey || press.altKey || press.metaKey || isTextField(press.target)) return;
      if (KEPT.test(press.key)) this.typed += press.key;
    };
    target.addEventListener('keydown', onKey);
    this.remove = () => target.removeEventListener('keydown', onKey);
  }

  /** What was typed since `start`, once; the keeping stops. */
  take(): string {
    this.remove?.();
    this.remove = null;
    const typed = this.typed;
    this.typed = '';
    return typed;
  }
}

/** Started as a bill's payment is asked for; the pay screen's cash field takes it as it shows. */
export const payTypeAhead = new TypeAhead();
