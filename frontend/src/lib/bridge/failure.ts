// The one form in which every refused call reaches the screens.

export class CommandFailure extends Error {
  // The core's error code, a pricing code, a command-layer code, or "unknown".
  readonly code: string;
  // The core error's JSON form; an empty object when there is none.
  readonly detail: Record<string, unknown>;

  constructor(code: string, message: string, detail?: unknown) {
    super(message);
    this.name = 'CommandFailure';
    this.code = code;
    this.detail = isObject(detail) ? detail : {};
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// Any caught value as a CommandFailure: the core's refusal {code, message, detail} keeps its three values;
// anything else is "unknown" with the error's message or the value as text.
export function toCommandFailure(value: unknown): CommandFailure {
  if (value instanceof CommandFailure) return value;
  if (typeof value === 'object' && value !== null && 'code' in value) {
    const refusal = value as { code: unknown; message?: unknown; detail?: unknown };
    return new CommandFailure(String(refusal.code), refusal.message == null ? '' : String(refusal.message), refusal.detail);
  }
  if (value instanceof Error) return new CommandFailure('unknown', value.message);
  return new CommandFailure('unknown', String(value));
}
