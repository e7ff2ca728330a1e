// The user's folders as the window shell's path service names them; a failure rejects.
import { callShell } from './shellCalls';

const DOCUMENTS = 6;
const DOWNLOADS = 7;

function resolveFolder(directory: number): Promise<string> {
  return callShell<string>('plugin:path|resolve_directory', { directory });
}

export function downloadsFolder(): Promise<string> {
  return resolveFolder(DOWNLOADS);
}

export function documentsFolder(): Promise<string> {
  return resolveFolder(DOCUMENTS);
}
