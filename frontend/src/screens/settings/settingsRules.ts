// The Settings dialog's plain rules: the store hub's facts and its typed address.
import { isNetworkAddress } from '../../lib/printerSetup';

export const HUB_ADDRESS_PROBLEM = 'Type the hub address, like 192.168.1.20 or 192.168.1.20:8443.';

/** The answer of "hub_status". */
export interface HubStatus {
  runs_here: boolean;
  address: string | null;
  reachable: boolean;
  source: string | null;
  fingerprint_known: boolean;
  [field: string]: unknown;
}

export interface HubFacts {
  hub: string;
  /** Where the address came from; null when the hub runs here or there is no address. */
  from: string | null;
  untrusted: boolean;
}

const SOURCES: Readonly<Record<string, string>> = { typed: 'Typed on this till', found: 'Shop network' };

export function hubFacts(status: HubStatus): HubFacts {
  const address = status.address ?? null;
  let hub: string;
  if (status.runs_here) hub = 'This till';
  else if (address !== null) hub = status.reachable ? address : `Hub not reachable at ${address}`;
  else hub = 'No hub found';
  const from =
    address !== null && !status.runs_here
      ? (Object.hasOwn(SOURCES, status.source ?? '') ? SOURCES[status.source!] : 'Vorlek')
      : null;
  return { hub, from, untrusted: address !== null && !status.fingerprint_known };
}

/** The typed hub address to send, or null when it is not a host with an optional port. */
export function hubAddress(typed: string): string | null {
  const address = typed.trim();
  return isNetworkAddress(address) ? address : null;
}
