// What the access-denied screen says: who the till runs as, what it may not use, whose that is, and the
// command that gives the till's user its files back.
import type { ErrorDetail } from '../../lib/errorTexts';

export interface AccessFacts {
  user: string;
  path: string;
  owner: string;
  command: string;
}

function field(detail: ErrorDetail, name: string): string | null {
  const value = detail[name];
  return typeof value === 'string' || typeof value === 'number' ? String(value) : null;
}

/** The folder holding `path`: the device folder for its files, the data folder for "current-device". */
export function folderOf(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  return cut > 0 ? trimmed.slice(0, cut) : cut === 0 ? '/' : trimmed;
}

/** A word for a POSIX shell: quoted, with its own quotes kept. */
export function shellWord(text: string): string {
  return `'${text.replaceAll("'", "'\\''")}'`;
}

export function accessFacts(detail: ErrorDetail): AccessFacts {
  const user = field(detail, 'user');
  const path = field(detail, 'path');
  const owner = field(detail, 'owner');
  const folder = path === null ? "<the till's data folder>" : shellWord(folderOf(path));
  return {
    user: user ?? "the till's user",
    path: path ?? "one of the till's files",
    owner: owner ?? 'another user',
    command: `sudo chown -R ${user === null ? '<user>' : shellWord(user)}: ${folder}`,
  };
}
