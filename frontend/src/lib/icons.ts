// The till's line icons: outline paths on a 24 x 24 grid, drawn with a 1.8 stroke, round caps and joins,
// kept about 1.5 units clear of the edges. A dot is a zero-length stroke ("h.01") that the round cap fills.

const circle = (cx: number, cy: number, r: number) =>
  `M${cx + r} ${cy}a${r} ${r} 0 1 1 ${-2 * r} 0a${r} ${r} 0 1 1 ${2 * r} 0`;

const dot = (x: number, y: number) => `M${x} ${y}h.01`;

const roundedRect = (x: number, y: number, w: number, h: number, r: number) =>
  `M${x + r} ${y}h${w - 2 * r}a${r} ${r} 0 0 1 ${r} ${r}v${h - 2 * r}a${r} ${r} 0 0 1 ${-r} ${r}` +
  `h${-(w - 2 * r)}a${r} ${r} 0 0 1 ${-r} ${-r}v${-(h - 2 * r)}a${r} ${r} 0 0 1 ${r} ${-r}z`;

const wirelessWaves = [
  'M3.5 9.5A12 12 0 0 1 20.5 9.5',
  'M6.5 12.8A8 8 0 0 1 17.5 12.8',
  'M9.5 16A3.6 3.6 0 0 1 14.5 16',
  dot(12, 19.2),
];

export const iconPaths = {
  search: [circle(10.5, 10.5, 6.5), 'M15.2 15.2L20.5 20.5'],
  user: [circle(12, 8, 4), 'M4.5 20.5c0-4 3.4-6.5 7.5-6.5s7.5 2.5 7.5 6.5'],
  tag: ['M3.5 12V4.5a1 1 0 0 1 1-1H12l8.5 8.5L12 20.5z', circle(8, 8, 1.3)],
  pause: ['M9 5v14', 'M15 5v14'],
  recall: ['M12 4.5a7.5 7.5 0 1 1-7.5 7.5', 'M2.3 14.2L4.5 12l2.2 2.2'],
  returns: ['M9 14L4 9l5-5', 'M4 9h10.5a5.5 5.5 0 0 1 0 11H11'],
  cash: [roundedRect(3, 6, 18, 12, 1.5), circle(12, 12, 2.5), dot(6.5, 12), dot(17.5, 12)],
  report: [
    'M14 3H7a1.5 1.5 0 0 0-1.5 1.5v15A1.5 1.5 0 0 0 7 21h10a1.5 1.5 0 0 0 1.5-1.5V7.5z',
    'M14 3v4.5h4.5',
    'M9 12.5h6',
    'M9 16.5h6',
  ],
  lock: [roundedRect(5, 11, 14, 9, 1.5), 'M8 11V8a4 4 0 0 1 8 0v3'],
  menu: ['M4 7h16', 'M4 12h16', 'M4 17h16'],
  offline: [...wirelessWaves, 'M4 4l16 16'],
  online: wirelessWaves,
  printer: [
    'M7 9V3.5h10V9',
    'M7 17.5H5.5A1.5 1.5 0 0 1 4 16v-5.5A1.5 1.5 0 0 1 5.5 9h13a1.5 1.5 0 0 1 1.5 1.5V16a1.5 1.5 0 0 1-1.5 1.5H17',
    'M7 14h10v6.5H7z',
  ],
  close: ['M6 6l12 12', 'M18 6L6 18'],
  plus: ['M12 5v14', 'M5 12h14'],
  minus: ['M5 12h14'],
  trash: [
    'M4 6.5h16',
    'M9.5 6.5v-2h5v2',
    'M6 6.5l.9 12.6a1.5 1.5 0 0 0 1.5 1.4h7.2a1.5 1.5 0 0 0 1.5-1.4l.9-12.6',
    'M10 10.5v6',
    'M14 10.5v6',
  ],
  check: ['M5 12.5l4.5 4.5L19 7.5'],
  alert: [
    'M10.3 4.2a2 2 0 0 1 3.4 0l7.5 13a2 2 0 0 1-1.7 3H4.5a2 2 0 0 1-1.7-3z',
    'M12 9.5V14',
    dot(12, 17),
  ],
  back: ['M15 5l-7 7 7 7'],
  forward: ['M9 5l7 7-7 7'],
  down: ['M5 9l7 7 7-7'],
  settings: [
    'M9.89 5.11L10.56 2.91H13.44L14.11 5.11A7.2 7.2 0 0 1 15.38 5.64L17.41 4.56L19.44 6.59L18.36 8.62' +
      'A7.2 7.2 0 0 1 18.89 9.89L21.09 10.56V13.44L18.89 14.11A7.2 7.2 0 0 1 18.36 15.38L19.44 17.41' +
      'L17.41 19.44L15.38 18.36A7.2 7.2 0 0 1 14.11 18.89L13.44 21.09H10.56L9.89 18.89A7.2 7.2 0 0 1 8.62 18.36' +
      'L6.59 19.44L4.56 17.41L5.64 15.38A7.2 7.2 0 0 1 5.11 14.11L2.91 13.44V10.56L5.11 9.89' +
      'A7.2 7.2 0 0 1 5.64 8.62L4.56 6.59L6.59 4.56L8.62 5.64A7.2 7.2 0 0 1 9.89 5.11Z',
    circle(12, 12, 3),
  ],
  help: [circle(12, 12, 9), 'M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.6.3-1 .9-1 1.6v.6', dot(12, 17)],
  refresh: [
    'M4.95 9.43A7.5 7.5 0 0 1 18.5 8.25',
    'M18.77 5.06L18.5 8.25L15.6 6.9',
    'M19.05 14.57A7.5 7.5 0 0 1 5.5 15.75',
    'M5.23 18.94L5.5 15.75L8.4 17.1',
  ],
  grid: [
    roundedRect(4, 4, 6.5, 6.5, 1),
    roundedRect(13.5, 4, 6.5, 6.5, 1),
    roundedRect(4, 13.5, 6.5, 6.5, 1),
    roundedRect(13.5, 13.5, 6.5, 6.5, 1),
  ],
  list: [dot(4.5, 6.5), dot(4.5, 12), dot(4.5, 17.5), 'M9 6.5h11', 'M9 12h11', 'M9 17.5h11'],
  gift: [
    'M5 11.5v8a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-8',
    roundedRect(3.5, 7.5, 17, 4, 1),
    'M12 7.5v13',
    'M12 7.5C10.5 4 7 3.5 7 5.8S10 7.5 12 7.5',
    'M12 7.5c1.5-3.5 5-4 5-1.7S14 7.5 12 7.5',
  ],
  phone: [roundedRect(6.5, 3, 11, 18, 1.5), 'M11 18h2'],
  drawer: [
    'M3.5 9.5h17v9a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z',
    'M5 9.5L6.5 5h11L19 9.5',
    'M10 14.5h4',
  ],
  scan: [
    'M4 8V5.5A1.5 1.5 0 0 1 5.5 4H8',
    'M16 4h2.5A1.5 1.5 0 0 1 20 5.5V8',
    'M20 16v2.5a1.5 1.5 0 0 1-1.5 1.5H16',
    'M8 20H5.5A1.5 1.5 0 0 1 4 18.5V16',
    'M8 8.5v7',
    'M10.5 8.5v7',
    'M13.5 8.5v7',
    'M16 8.5v7',
  ],
  clock: [circle(12, 12, 9), 'M12 7v5l3.5 2'],
  sync: [
    'M7.5 19.5c-2.5-4-2.5-10 0-15',
    'M4.6 6.9L7.5 4.5l2.7 2.7',
    'M16.5 4.5c2.5 4 2.5 10 0 15',
    'M19.4 17.1l-2.9 2.4-2.7-2.7',
  ],
  display: [roundedRect(3, 4, 18, 12, 1.5), 'M12 16v4', 'M8 20h8'],
  till: [
    'M8 3.5h8v4H8z',
    'M12 7.5V10',
    'M4.5 10h15l1 8.5a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z',
    dot(8, 13),
    dot(12, 13),
    dot(16, 13),
    dot(8, 16.5),
    dot(12, 16.5),
    dot(16, 16.5),
  ],
  scale: [
    'M12 4v16',
    'M8 20h8',
    'M6 7h12',
    'M6 7l-2.5 7',
    'M6 7l2.5 7',
    'M3.5 14h5a2.5 2.5 0 0 1-5 0z',
    'M18 7l-2.5 7',
    'M18 7l2.5 7',
    'M15.5 14h5a2.5 2.5 0 0 1-5 0z',
  ],
  barcode: [roundedRect(3, 5, 18, 14, 1.5), 'M7 8.5v7', 'M10 8.5v7', 'M14 8.5v7', 'M17 8.5v7'],
  keyboard: [
    roundedRect(3, 6, 18, 12, 1.5),
    dot(7, 9.5),
    dot(10.33, 9.5),
    dot(13.67, 9.5),
    dot(17, 9.5),
    dot(7, 12.3),
    dot(10.33, 12.3),
    dot(13.67, 12.3),
    dot(17, 12.3),
    'M8.5 15h7',
  ],
  ban: [circle(12, 12, 9), 'M5.6 5.6l12.8 12.8'],
  shield: ['M12 3l7.5 3v5.5c0 4.5-3.2 8-7.5 9.5c-4.3-1.5-7.5-5-7.5-9.5V6z'],
} as const satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof iconPaths;

export const iconNames = Object.keys(iconPaths) as IconName[];

/** The paths of an icon; none for a name outside the set. */
export function iconPathsFor(name: string): readonly string[] {
  return Object.hasOwn(iconPaths, name) ? iconPaths[name as IconName] : [];
}
