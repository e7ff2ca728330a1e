import { describe, expect, test } from 'vitest';
import { hubAddress, hubFacts, type HubStatus } from './settingsRules';

function status(fields: Partial<HubStatus>): HubStatus {
  return { runs_here: false, address: null, reachable: false, source: null, fingerprint_known: true, ...fields };
}

describe('hub address typed on the till', () => {
  test.each([
    ['192.168.1.20', '192.168.1.20'],
    [' 192.168.1.20:8443 ', '192.168.1.20:8443'],
    ['hub.local:1', 'hub.local:1'],
    ['shop_hub-2', 'shop_hub-2'],
  ])('%s is sent as "%s"', (typed, sent) => {
    expect(hubAddress(typed)).toBe(sent);
  });

  test.each(['https://192.168.1.20', '192.168.1.20:844300', '192.168.1.20:', '192.168.1.20/hub', '', 'a b'])(
    '"%s" is refused',
    (typed) => {
      expect(hubAddress(typed)).toBeNull();
    },
  );
});

describe('hub facts', () => {
  test.each([
    { name: 'the hub on this till', fields: { runs_here: true, address: '10.0.0.5:8443', source: 'typed' }, hub: 'This till', from: null },
    { name: 'a reachable hub', fields: { address: '10.0.0.5:8443', reachable: true, source: 'typed' }, hub: '10.0.0.5:8443', from: 'Typed on this till' },
    { name: 'an unreachable hub', fields: { address: '10.0.0.5:8443', source: 'found' }, hub: 'Hub not reachable at 10.0.0.5:8443', from: 'Shop network' },
    { name: 'a hub from the back office', fields: { address: '10.0.0.5', reachable: true, source: 'back_office' }, hub: '10.0.0.5', from: 'Vorlek' },
    { name: 'no hub', fields: {}, hub: 'No hub found', from: null },
  ])('$name', ({ fields, hub, from }) => {
    expect(hubFacts(status(fields))).toEqual({ hub, from, untrusted: false });
  });

  test.each([
    { name: 'a hub on this till with an address', fields: { runs_here: true, address: '10.0.0.5' }, untrusted: true },
    { name: 'a hub elsewhere', fields: { address: '10.0.0.5' }, untrusted: true },
    { name: 'no address', fields: {}, untrusted: false },
  ])('an unknown fingerprint warns for $name', ({ fields, untrusted }) => {
    expect(hubFacts(status({ ...fields, fingerprint_known: false })).untrusted).toBe(untrusted);
  });
});
