// The user's folders as the window shell names them; a failure rejects with the shell's text.
import { callShell } from './shellCalls';

export function downloadsFolder(): Promise<string> {
  return callShell<string>('plugin:folders|downloads', {});
}

export function documentsFolder(): Promise<string> {
  return callShell<string>('plugin:folders|documents', {});
}
