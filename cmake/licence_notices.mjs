// node licence_notices.mjs --build DIR --source DIR --ninja PROGRAM --target T... [--list | --out FILE]
// Writes the licence notices of every library the named programs link or embed, found from the build itself:
// the sources and headers their objects were compiled from (ninja's dependency log), the libraries on their
// link lines, and the npm packages the frontend's bundle was made of (bundled-packages.json beside its
// output). A Debian package's notice is its /usr/share/doc/<package>/copyright, an npm package's the licence
// file it ships. Fails, naming it, when a dependency has no notice. --list prints the dependencies instead.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const args = process.argv.slice(2);
const option = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const build = option('--build');
const source = option('--source');
const ninja = option('--ninja') ?? 'ninja';
const targets = args.flatMap((a, i) => (args[i - 1] === '--target' ? [a] : []));
if (!build || !source || targets.length === 0) {
  console.error('usage: licence_notices.mjs --build DIR --source DIR --ninja PROGRAM --target T... [--list | --out FILE]');
  process.exit(2);
}

const run = (program, argv) => execFileSync(program, argv, { cwd: build, encoding: 'utf8', maxBuffer: 1 << 28 });
const fail = (text) => {
  console.error(`licence_notices: ${text}`);
  process.exit(1);
};

// Splits a command line as the shell would, for the simple quoting CMake's generator writes.
function words(line) {
  const out = [];
  const re = /"((?:[^"\\]|\\.)*)"|'([^']*)'|(\S+)/g;
  for (let m; (m = re.exec(line)); ) out.push(m[1] ?? m[2] ?? m[3]);
  return out;
}

// The objects and libraries that end up in the programs: the objects and archives on their link lines, and
// the objects of those archives.
function programInputs() {
  const archives = new Map();
  const compiled = new Map();
  const links = [];
  for (const target of targets) {
    const commands = run(ninja, ['-t', 'commands', target]).split('\n');
    for (const line of commands) {
      for (const part of line.split('&&')) {
        const w = words(part.trim());
        const qc = w.indexOf('qc');
        if (qc > 0 && /(^|\/)ar$/.test(w[0])) archives.set(path.resolve(build, w[qc + 1]), w.slice(qc + 2).map((o) => path.resolve(build, o)));
        const o = w.indexOf('-o');
        const c = w.indexOf('-c');
        if (o > 0 && c > 0) compiled.set(path.resolve(build, w[o + 1]), path.resolve(build, w[c + 1]));
      }
    }
    const link = commands.filter((l) => l.includes(' -o ') && !l.includes(' -c ')).pop();
    if (!link) fail(`no link command for ${target}`);
    links.push(link);
  }
  const objects = new Set();
  const libraries = new Set();
  for (const link of links) {
    for (const w of words(link)) {
      const file = path.resolve(build, w);
      if (w.endsWith('.o')) objects.add(file);
      else if (archives.has(file)) archives.get(file).forEach((o) => objects.add(o));
      else if (/\.(a|so)(\.\d+)*$/.test(w) && path.isAbsolute(w)) libraries.add(w);
    }
  }
  const files = new Set(libraries);
  for (const object of objects) if (compiled.has(object)) files.add(compiled.get(object));
  const deps = run(ninja, ['-t', 'deps', ...[...objects].map((o) => path.relative(build, o))]);
  for (const line of deps.split('\n')) if (/^\s+\S/.test(line)) files.add(path.resolve(build, line.trim()));
  return files;
}

// npm package folder -> name, for a file inside node_modules.
function npmPackageOf(file) {
  const m = /^(.*\/node_modules\/((?:@[^/]+\/)?[^/]+))\//.exec(file);
  return m ? { folder: m[1], name: m[2] } : undefined;
}

function npmNotice(folder, name, use) {
  const meta = JSON.parse(fs.readFileSync(path.join(folder, 'package.json'), 'utf8'));
  const licence = fs.readdirSync(folder).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  if (!licence) fail(`the npm package ${name} ships no licence file (${folder})`);
  return { name, version: meta.version, use, text: fs.readFileSync(path.join(folder, licence), 'utf8') };
}

const notices = new Map();
const files = programInputs();

// Files of ours are not dependencies; files under a node_modules folder belong to that npm package.
const system = [];
for (const file of files) {
  const npm = npmPackageOf(file);
  if (npm) {
    if (!notices.has(npm.name)) notices.set(npm.name, npmNotice(npm.folder, npm.name, 'compiled into the programs'));
  } else if (!file.startsWith(source + '/') && !file.startsWith(build + '/')) {
    system.push(file);
  }
}

// Debian packages of the system headers and libraries, with the versions installed. With /lib merged into
// /usr/lib, dpkg may know a library under either name.
if (system.length > 0) {
  const candidates = (file) => {
    const real = fs.realpathSync(file);
    return [...new Set([file, real, real.replace(/^\/usr\/lib\//, '/lib/'), file.replace(/^\/usr\/lib\//, '/lib/')])];
  };
  const searched = spawnSync('dpkg-query', ['--search', ...new Set(system.flatMap(candidates))], {
    encoding: 'utf8',
    maxBuffer: 1 << 28,
  });
  const owners = new Map();
  for (const line of searched.stdout.split('\n')) {
    const m = /^([^:,\s]+)(?::[^:,\s]+)?(?:, [^:]+)*: (\/.*)$/.exec(line);
    if (m) owners.set(m[2], m[1]);
  }
  const packages = new Set();
  for (const file of system) {
    const owner = candidates(file).map((f) => owners.get(f)).find(Boolean);
    if (!owner) fail(`no Debian package owns ${file}`);
    packages.add(owner);
  }
  for (const name of packages) {
    const copyright = `/usr/share/doc/${name}/copyright`;
    if (!fs.existsSync(copyright)) fail(`the Debian package ${name} has no ${copyright}`);
    const version = execFileSync('dpkg-query', ['-W', '-f=${Version}', name], { encoding: 'utf8' }).split('\n')[0];
    notices.set(`debian:${name}`, { name, version, use: 'Debian package', text: fs.readFileSync(copyright, 'utf8') });
  }
}

// The frontend's bundle.
const bundled = path.join(build, 'frontend', 'bundled-packages.json');
if (!fs.existsSync(bundled)) fail(`${bundled} is missing: build the frontend first`);
for (const name of JSON.parse(fs.readFileSync(bundled, 'utf8'))) {
  const folder = path.join(source, 'frontend', 'node_modules', name);
  notices.set(`npm:${name}`, npmNotice(folder, name, 'in the pages the till shows'));
}

const sorted = [...notices.values()].sort((a, b) => a.name.localeCompare(b.name) || a.use.localeCompare(b.use));
if (args.includes('--list')) {
  for (const n of sorted) console.log(`${n.name} ${n.version} (${n.use})`);
  process.exit(0);
}
const out = option('--out');
if (!out) fail('--out FILE or --list is needed');
const rule = '='.repeat(78);
let text =
  'Vorlek POS\n\n' +
  'The programs vorlek-till and vorlek-hub contain or link the libraries below. Each one\'s licence\n' +
  'notice follows its name, version and how the programs use it.\n';
for (const n of sorted) text += `\n${rule}\n${n.name} ${n.version} (${n.use})\n${rule}\n\n${n.text.trimEnd()}\n`;
fs.mkdirSync(path.dirname(out), { recursive: true });
fs.writeFileSync(out, text, { mode: 0o644 });
