// The Windows setup and the portable zip as a user gets them, under Wine
// (scripts/windows/wine-run) in a prefix of this run's own (windows.sh): a
// silent install, the installed launcher against a status host, an upgrade by
// the next version's setup, and silent uninstalls. The steps build on each
// other and run in order. DALVO_SETUP, DALVO_SETUP_NEXT and DALVO_PORTABLE_ZIP
// name what scripts/package-windows made; DALVO_LAUNCHER the executable they
// carry.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  closeSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, statSync,
  truncateSync, unlinkSync, writeFileSync,
} from 'node:fs';
import { basename, dirname, join, resolve } from 'node:path';
import { tmpdir } from 'node:os';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { DEAD_HOSTS_ENV, StatusHost, askToQuit, cleanup, firstEvent, tempDir, waitFor, windowsPath, writeLoopbackGates } from '../e2e/lib/harness.mjs';

const SOURCE_DIR = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const WINE_RUN = join(SOURCE_DIR, 'scripts', 'windows', 'wine-run');
const SETUP = resolve(process.env.DALVO_SETUP ?? '');
const SETUP_NEXT = resolve(process.env.DALVO_SETUP_NEXT ?? '');
const ZIP = resolve(process.env.DALVO_PORTABLE_ZIP ?? '');
const BUILT_EXE = resolve(process.env.DALVO_LAUNCHER ?? '');
const PREFIX = process.env.DALVO_WINEPREFIX;
const UNINSTALL_ROOT = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall';
const UNINSTALL_KEY = `${UNINSTALL_ROOT}\\DalvoLauncher`;
const VERSION = /project\(dalvo_launcher VERSION ([0-9.]+)/.exec(readFileSync(join(SOURCE_DIR, 'CMakeLists.txt'), 'utf8'))[1];
const NEXT_VERSION = basename(SETUP_NEXT, '.exe').replace('dalvo-launcher-setup-', '');

const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

let scratch;
let runs = 0;
// Runs a Windows program under Wine to its end: { code, out, err }. Its
// output goes through files, so that a Wine process it leaves behind holds
// no pipe of ours.
async function wine(args, { env = {}, timeout = 60000 } = {}) {
  const outFile = join(scratch, `run-${runs}.out`);
  const errFile = join(scratch, `run-${runs++}.err`);
  const [outFd, errFd] = [openSync(outFile, 'w'), openSync(errFile, 'w')];
  const child = spawn(WINE_RUN, args, { env: { ...process.env, ...env }, stdio: ['ignore', outFd, errFd] });
  closeSync(outFd);
  closeSync(errFd);
  const code = await new Promise((resolveCode, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${args.join(' ')} still ran after ${timeout} ms`));
    }, timeout);
    child.on('exit', (c, signal) => {
      clearTimeout(timer);
      resolveCode(c ?? signal);
    });
  });
  return { code, out: readFileSync(outFile, 'utf8'), err: readFileSync(errFile, 'utf8') };
}

// The profile's folders as the prefix's Windows names them, and where they are
// on this machine.
let profile;
const unixPath = (winPath) => {
  assert.match(winPath, /^C:\\/i);
  return join(PREFIX, 'drive_c', ...winPath.slice(3).split('\\'));
};

// The uninstall entry's values (numbers for REG_DWORD), or null without one.
async function uninstallEntry() {
  const r = await wine(['reg', 'query', UNINSTALL_KEY]);
  if (r.code !== 0) return null;
  const values = {};
  for (const line of r.out.split(/\r?\n/)) {
    const m = /^\s+(\S+)\s+(REG_\w+)\s+(.*)$/.exec(line);
    if (m) values[m[1]] = m[2] === 'REG_DWORD' ? Number(m[3]) : m[3];
  }
  return values;
}

// The subkeys of the user's Uninstall key that name the launcher.
async function launcherEntries() {
  const r = await wine(['reg', 'query', UNINSTALL_ROOT]);
  return r.out.split(/\r?\n/).filter((l) => /dalvo/i.test(l)).map((l) => l.trim());
}

const install = (setup) => wine([windowsPath(setup), '/S']);

// The registered quiet uninstall, as Apps & features runs it. NSIS's
// uninstaller hands the work to a copy of itself in %TEMP% and returns at
// once; done is when the folder and the entry are gone.
async function uninstallQuietly(extra = []) {
  const entry = await uninstallEntry();
  const m = /^"([^"]+)" (.*)$/.exec(entry.QuietUninstallString);
  assert.ok(m, entry.QuietUninstallString);
  const r = await wine([m[1], ...m[2].split(' '), ...extra]);
  assert.equal(r.code, 0, r.err);
  await waitFor(async () => !existsSync(paths.installDir) && (await uninstallEntry()) === null,
    { timeout: 60000, every: 500, what: 'the uninstaller to finish' });
}

let paths;
before(async () => {
  for (const [name, path] of [['DALVO_SETUP', SETUP], ['DALVO_SETUP_NEXT', SETUP_NEXT], ['DALVO_PORTABLE_ZIP', ZIP], ['DALVO_LAUNCHER', BUILT_EXE]]) {
    assert.ok(existsSync(path), `${name} must name a file (got ${path})`);
  }
  assert.ok(PREFIX && PREFIX.startsWith('/'), 'DALVO_WINEPREFIX must name the scratch prefix');
  scratch = mkdtempSync(join(tmpdir(), 'dalvo-setup-'));
  // The first program sets the prefix up, which takes its time.
  const set = await wine(['cmd', '/c', 'set'], { timeout: 180000 });
  assert.equal(set.code, 0, set.err);
  profile = Object.fromEntries(set.out.split(/\r?\n/).map((l) => l.split(/=(.*)/s).slice(0, 2)).filter((kv) => kv.length === 2));
  const installWin = `${profile.LOCALAPPDATA}\\Programs\\Dalvo Launcher`;
  paths = {
    installWin,
    installDir: unixPath(installWin),
    exeWin: `${installWin}\\dalvo-launcher.exe`,
    exe: unixPath(`${installWin}\\dalvo-launcher.exe`),
    startMenuLink: unixPath(`${profile.APPDATA}\\Microsoft\\Windows\\Start Menu\\Programs\\Dalvo Launcher.lnk`),
    desktopLink: unixPath(`${profile.USERPROFILE}\\Desktop\\Dalvo Launcher.lnk`),
    dataDir: unixPath(`${profile.APPDATA}\\VodedErarerez`),
  };
});
after(() => scratch && rmSync(scratch, { recursive: true, force: true }));

// The installed launcher in browser mode against statusHost; its own
// %APPDATA% and %LOCALAPPDATA% are the prefix's, where the setup put things.
function startInstalled(t, statusHost) {
  writeLoopbackGates(dirname(paths.dataDir));
  const errFile = join(tempDir(t, 'dalvo-setup-run-'), 'stderr.txt');
  const errFd = openSync(errFile, 'w');
  const child = spawn(WINE_RUN, [paths.exeWin, '--browser'], {
    env: { ...process.env, ...DEAD_HOSTS_ENV, DALVO_STATUS_URL: statusHost.url, DALVO_CA_FILE: windowsPath(statusHost.tls.cert) },
    stdio: ['ignore', 'pipe', errFd],
  });
  closeSync(errFd);
  const stderr = () => readFileSync(errFile, 'utf8');
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  // A Wine process the launcher started may keep the pipe open after it.
  exited.then(() => child.stdout.destroy());
  cleanup(t, async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await exited;
    }
  });
  return {
    url: () => waitFor(() => /DALVO_UI_URL=(\S+)/.exec(out)?.[1], { timeout: 60000, what: `the page's address (stderr: ${stderr()})` }),
    // Through the bridge's Quit, as the window's own button does (a windowed
    // program has no console for a Ctrl+C); what it ended with.
    async stop() {
      askToQuit(await this.url());
      let timer;
      const late = new Promise((r) => (timer = setTimeout(r, 15000, 'late')));
      const ended = await Promise.race([exited, late]);
      clearTimeout(timer);
      assert.notEqual(ended, 'late', `no exit within 15 s of Quit: ${stderr()}`);
      return ended;
    },
  };
}

// A shortcut names its target's full path (in its link information).
function assertShortcutTo(link, target) {
  assert.ok(existsSync(link), `${link} exists`);
  assert.ok(readFileSync(link).includes(Buffer.from(target, 'latin1')), `${link} points to ${target}`);
}

describe('Windows packages', () => {
  test('named after the project version; the zip holds the executable alone, with the logo as its icon', () => {
    assert.equal(basename(SETUP), `dalvo-launcher-setup-${VERSION}.exe`);
    assert.equal(basename(ZIP), `dalvo-launcher-${VERSION}-portable.zip`);
    const listing = execFileSync('python3', ['-c', 'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))', ZIP], { encoding: 'utf8' });
    assert.deepEqual(listing.trim().split('\n'), ['dalvo-launcher.exe']);
    const unpacked = tempDir(null, 'dalvo-zip-');
    try {
      execFileSync('python3', ['-c', 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])', ZIP, unpacked]);
      assert.equal(sha256(join(unpacked, 'dalvo-launcher.exe')), sha256(BUILT_EXE));
    } finally {
      rmSync(unpacked, { recursive: true, force: true });
    }
    // An icon group (type 14) and its images, 16 to 256 pixels.
    const resources = execFileSync('wrestool', ['-l', BUILT_EXE], { encoding: 'utf8' });
    assert.match(resources, /--type=14 --name=1 /);
    assert.equal(resources.match(/--type=3 /g)?.length, 6, resources);
  });
});

describe('Windows setup under Wine', () => {
  test('a silent install: the launcher, its uninstaller, both shortcuts and the Apps & features entry', async () => {
    const r = await install(SETUP);
    assert.equal(r.code, 0, r.err);
    assert.deepEqual(readdirSync(paths.installDir).sort(), ['dalvo-launcher.exe', 'uninstall.exe']);
    assert.equal(sha256(paths.exe), sha256(BUILT_EXE));
    assertShortcutTo(paths.startMenuLink, paths.exeWin);
    assertShortcutTo(paths.desktopLink, paths.exeWin);
    assert.ok(!existsSync(paths.dataDir), 'the setup makes no data folder');

    const entry = await uninstallEntry();
    const uninstaller = `${paths.installWin}\\uninstall.exe`;
    const { EstimatedSize, ...rest } = entry;
    assert.deepEqual(rest, {
      DisplayName: 'Dalvo Launcher',
      DisplayVersion: VERSION,
      Publisher: 'Kuldo Roleplay',
      DisplayIcon: `${paths.exeWin},0`,
      InstallLocation: paths.installWin,
      UninstallString: `"${uninstaller}"`,
      QuietUninstallString: `"${uninstaller}" /S`,
      NoModify: 1,
      NoRepair: 1,
    });
    const kib = (statSync(paths.exe).size + statSync(join(paths.installDir, 'uninstall.exe')).size) / 1024;
    assert.ok(Math.abs(EstimatedSize - kib) < 8, `EstimatedSize ${EstimatedSize} KiB for ${kib} KiB of files`);
  });

  test('the installed launcher reaches its status host; while it runs, setup and uninstaller refuse (exit 2) and change nothing', async (t) => {
    const statusHost = await new StatusHost(tempDir(t)).start();
    cleanup(t, () => statusHost.close());
    statusHost.serve({});
    const app = startInstalled(t, statusHost);
    const status = await firstEvent(t, await app.url(), 'launcher:status');
    assert.equal(status.state, 'ok', JSON.stringify(status));
    assert.equal(status.blocked, false);
    assert.ok(statusHost.requests >= 1);

    const upgrade = await install(SETUP_NEXT);
    assert.equal(upgrade.code, 2, upgrade.err);
    assert.equal((await uninstallEntry()).DisplayVersion, VERSION);
    assert.equal(sha256(paths.exe), sha256(BUILT_EXE));

    // The uninstaller run where it stands (_?= names its folder and must come
    // last, unquoted: Wine quotes an argument with a space, so the folder goes
    // over in words).
    const copy = join(scratch, 'uninstall-copy.exe');
    copyFileSync(join(paths.installDir, 'uninstall.exe'), copy);
    const uninstall = await wine([windowsPath(copy), '/S', ...`_?=${paths.installWin}`.split(' ')]);
    assert.equal(uninstall.code, 2, uninstall.err);
    assert.deepEqual(readdirSync(paths.installDir).sort(), ['dalvo-launcher.exe', 'uninstall.exe']);
    assert.notEqual(await uninstallEntry(), null);

    assert.deepEqual(await app.stop(), { code: 0, signal: null });
  });

  test('an upgrade by the next version replaces the launcher and keeps the data folder and the shortcuts', async () => {
    mkdirSync(paths.dataDir, { recursive: true });
    writeFileSync(join(paths.dataDir, 'marker.txt'), 'the player\'s own');
    const dataBefore = readdirSync(paths.dataDir).sort();
    // The older version's file, and what an interrupted self-update left.
    truncateSync(paths.exe, 1024);
    writeFileSync(`${paths.exe}.old`, 'old');
    writeFileSync(`${paths.exe}.new`, 'partial');

    const r = await install(SETUP_NEXT);
    assert.equal(r.code, 0, r.err);
    assert.deepEqual(readdirSync(paths.installDir).sort(), ['dalvo-launcher.exe', 'uninstall.exe']);
    assert.equal(sha256(paths.exe), sha256(BUILT_EXE));
    assert.equal((await uninstallEntry()).DisplayVersion, NEXT_VERSION);
    assert.deepEqual(await launcherEntries(), [UNINSTALL_KEY.replace('HKCU', 'HKEY_CURRENT_USER')]);
    assertShortcutTo(paths.startMenuLink, paths.exeWin);
    assertShortcutTo(paths.desktopLink, paths.exeWin);
    assert.deepEqual(readdirSync(paths.dataDir).sort(), dataBefore);
    assert.equal(readFileSync(join(paths.dataDir, 'marker.txt'), 'utf8'), 'the player\'s own');
  });

  test('the silent uninstall of Apps & features leaves no file, shortcut or entry, and keeps the data folder', async () => {
    await uninstallQuietly();
    assert.ok(!existsSync(paths.installDir), 'the install folder is gone');
    assert.ok(!existsSync(paths.startMenuLink), 'the Start menu shortcut is gone');
    assert.ok(!existsSync(paths.desktopLink), 'the desktop shortcut is gone');
    assert.deepEqual(await launcherEntries(), []);
    assert.equal(readFileSync(join(paths.dataDir, 'marker.txt'), 'utf8'), 'the player\'s own');
  });

  test('an upgrade leaves out the desktop shortcut the user removed; /PURGE removes the data folder too', async () => {
    assert.equal((await install(SETUP)).code, 0);
    unlinkSync(paths.desktopLink);
    assert.equal((await install(SETUP_NEXT)).code, 0);
    assert.ok(!existsSync(paths.desktopLink), 'no desktop shortcut again');
    assertShortcutTo(paths.startMenuLink, paths.exeWin);

    await uninstallQuietly(['/PURGE']);
    assert.ok(!existsSync(paths.dataDir), 'the data folder is gone');
    assert.ok(!existsSync(paths.startMenuLink));
    assert.deepEqual(await launcherEntries(), []);
  });
});
