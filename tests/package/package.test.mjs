// The Debian package as a user gets it: unpacked into a scratch root with
// dpkg -x (not under /usr, and away from the build tree), its control fields,
// desktop entry and icons checked, and the unpacked launcher started against a
// status host on 127.0.0.1 until its first status event. DALVO_DEB names the
// package (run.sh builds it).
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, realpathSync, rmSync } from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { tmpdir } from 'node:os';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DEAD_HOSTS_ENV, cleanup, firstEvent, StatusHost, tempDir, waitFor, writeLoopbackGates } from '../e2e/lib/harness.mjs';

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const DEB = process.env.DALVO_DEB && resolve(process.env.DALVO_DEB);
const ICON_SIZES = [16, 32, 48, 64, 128, 256];

let scratch;
let root;
before(() => {
  assert.ok(DEB && existsSync(DEB), `DALVO_DEB must name the built package (got ${DEB})`);
  scratch = mkdtempSync(join(tmpdir(), 'dalvo-package-'));
  root = join(scratch, 'root');
  mkdirSync(root);
  execFileSync('dpkg', ['-x', DEB, root]);
});
after(() => scratch && rmSync(scratch, { recursive: true, force: true }));

const field = (name) => execFileSync('dpkg-deb', ['-f', DEB, name], { encoding: 'utf8' }).trim();

function desktopEntry() {
  const text = readFileSync(join(root, 'usr/share/applications/dalvo-launcher.desktop'), 'utf8');
  return Object.fromEntries(text.split('\n').filter((l) => /^[A-Za-z]+=/.test(l)).map((l) => l.split(/=(.*)/s).slice(0, 2)));
}

describe('Debian package', () => {
  test('named after the project version, with library dependencies of both the executable and its window module', () => {
    const version = /project\(dalvo_launcher VERSION ([0-9.]+)/.exec(readFileSync(join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8'))[1];
    assert.equal(basename(DEB), `dalvo-launcher_${version}_amd64.deb`);
    assert.deepEqual([field('Package'), field('Version'), field('Architecture')], ['dalvo-launcher', version, 'amd64']);
    assert.match(field('Maintainer'), /^[^<>]+ <[^<>@\s]+@[^<>@\s]+>$/);
    assert.notEqual(field('Description'), '');

    const depends = field('Depends');
    // The executable's own libraries, and those only the embedded window module links.
    for (const lib of [/\blibcurl4\b/, /\blibleveldb1d\b/, /\blibwebkit2gtk-4\.1-0 \(>= /, /\blibgtk-3-0 \(>= /]) {
      assert.match(depends, lib);
    }
    const names = depends.split(',').map((d) => d.trim().split(/[\s(]/)[0]);
    assert.deepEqual(names, [...new Set(names)], 'each package named once');
  });

  test('the desktop entry is valid and names the packaged executable and icon', () => {
    const validate = spawnSync('desktop-file-validate', [join(root, 'usr/share/applications/dalvo-launcher.desktop')], { encoding: 'utf8' });
    assert.equal(validate.status, 0, validate.stdout + validate.stderr);
    assert.equal(validate.stdout + validate.stderr, '', 'no warnings either');

    const entry = desktopEntry();
    assert.equal(entry.Type, 'Application');
    assert.equal(entry.Name, 'Dalvo Launcher');
    assert.ok(entry.Categories.split(';').includes('Game'), entry.Categories);
    const command = entry.Exec.split(' ')[0];
    assert.ok(existsSync(join(root, 'usr/bin', command)), `Exec ${command} is on the package's PATH`);
    assert.ok(existsSync(join(root, 'usr/share/icons/hicolor/48x48/apps', `${entry.Icon}.png`)), `Icon ${entry.Icon} is in the theme`);
  });

  test('the logo in every hicolor size, as a PNG of that size with transparency', () => {
    for (const size of ICON_SIZES) {
      const png = readFileSync(join(root, `usr/share/icons/hicolor/${size}x${size}/apps/dalvo-launcher.png`));
      assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `${size}: PNG signature`);
      assert.equal(png.subarray(12, 16).toString('latin1'), 'IHDR');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [size, size], `${size}: dimensions`);
      assert.equal(png[25], 6, `${size}: RGBA`);
    }
  });

  test('the launcher alone: no demo program beside it, none of the demo inside it', () => {
    assert.deepEqual(readdirSync(join(root, 'usr/bin')), ['dalvo-launcher']);
    const exe = readFileSync(join(root, 'usr/bin/dalvo-launcher'));
    for (const mark of ['DALVO_DEMO_DIR', 'DALVO_DEMO_CACHE_MB']) {
      assert.equal(exe.indexOf(mark), -1, `${mark} is in the executable`);
    }
  });

  test('the executable carries nothing that points into the build folder', () => {
    const exe = readFileSync(join(root, 'usr/bin/dalvo-launcher'));
    const buildDir = realpathSync(dirname(DEB));
    assert.equal(exe.indexOf(buildDir), -1, `${buildDir} is named in the executable`);
  });
});

// The unpacked launcher with a private home, its working folder the scratch
// root, every outside host on loopback.
function startInstalled(t, { args, env }) {
  const dir = tempDir(t, 'dalvo-package-run-');
  const home = join(dir, 'home');
  const runtime = join(dir, 'run');
  mkdirSync(home);
  mkdirSync(runtime, { mode: 0o700 });
  writeLoopbackGates(join(home, '.config'));
  const child = spawn(join(root, 'usr/bin/dalvo-launcher'), args, {
    cwd: root,
    env: {
      PATH: process.env.PATH,
      HOME: home,
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_RUNTIME_DIR: runtime,
      ...DEAD_HOSTS_ENV,
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  cleanup(t, async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await exited;
    }
  });
  return {
    stderr: () => err,
    // SIGTERM, and what the process ended with; one still there 15 s later fails.
    async stop() {
      child.kill('SIGTERM');
      let timer;
      const late = new Promise((r) => (timer = setTimeout(r, 15000, 'late')));
      const ended = await Promise.race([exited, late]);
      clearTimeout(timer);
      assert.notEqual(ended, 'late', `no exit within 15 s of SIGTERM: ${err}`);
      return ended;
    },
    url: () => waitFor(() => /DALVO_UI_URL=(\S+)/.exec(out)?.[1], { timeout: 15000, what: `the page's address (stderr: ${err})` }),
  };
}

// An X display number that nothing serves.
function deadDisplay() {
  for (let n = 90; ; n++) if (!existsSync(`/tmp/.X11-unix/X${n}`)) return `:${n}`;
}

describe('installed launcher', () => {
  const cases = [
    { name: 'browser shell on request', args: ['--browser'], env: {} },
    // The window module loads from inside the installed executable; the
    // display it names cannot be opened, so the launcher serves the page on
    // loopback instead.
    { name: 'window module loads, then the browser shell without a usable display', args: [], env: { DISPLAY: deadDisplay(), GDK_BACKEND: 'x11' },
      stderr: /window shell: cannot open the display/ },
  ];
  for (const c of cases) {
    test(`${c.name}: a first status event, then a clean exit on SIGTERM`, async (t) => {
      const statusHost = await new StatusHost(tempDir(t)).start();
      cleanup(t, () => statusHost.close());
      statusHost.serve({ latest_version: '1.0.5' });
      const app = startInstalled(t, { args: c.args, env: { DALVO_STATUS_URL: statusHost.url, DALVO_CA_FILE: statusHost.tls.cert, ...c.env } });

      const status = await firstEvent(t, await app.url(), 'launcher:status');
      assert.equal(status.state, 'ok', JSON.stringify(status));
      assert.equal(status.blocked, false);
      assert.ok(statusHost.requests >= 1);
      assert.doesNotMatch(app.stderr(), /window module/);
      if (c.stderr) assert.match(app.stderr(), c.stderr);

      assert.deepEqual(await app.stop(), { code: 0, signal: null });
    });
  }
});
