// The companion-apps panel against the real launcher: the pills follow a
// process named steam.exe, the identifiers card is filled from Steam's files
// and a fake Discord client (which also receives the rich presence), and the
// copy buttons put the identifiers on the clipboard.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { FakeDiscord } from './lib/fake_discord.mjs';
import { closeBrowser, openBrowser, startLauncher, StatusHost, tempDir, waitFor, cleanup } from './lib/harness.mjs';

let context;
before(async () => (context = await openBrowser()));
after(() => closeBrowser(context));

function steamFiles(home, activeUser) {
  const steam = join(home, '.local', 'share', 'Steam');
  mkdirSync(join(home, '.steam'), { recursive: true });
  writeFileSync(join(home, '.steam', 'registry.vdf'), `"Registry"\n{\n\t"HKCU"\n\t{\n\t\t"Software"\n\t\t{\n\t\t\t"Valve"\n\t\t\t{\n` +
    `\t\t\t\t"Steam"\n\t\t\t\t{\n\t\t\t\t\t"SteamPath"\t\t"${steam}"\n\t\t\t\t\t"ActiveProcess"\n\t\t\t\t\t{\n` +
    `\t\t\t\t\t\t"ActiveUser"\t\t"${activeUser}"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n`);
  mkdirSync(join(steam, 'config'), { recursive: true });
  writeFileSync(join(steam, 'config', 'loginusers.vdf'),
    '"users"\n{\n\t"76561197972611406"\n\t{\n\t\t"AccountName"\t\t"aktif"\n\t\t"PersonaName"\t\t"<b>Aktif</b>"\n\t}\n}\n');
}

// The launcher (with a Discord application id, so the presence runs) and a page on it.
async function launch(t, { prepare } = {}) {
  const dir = tempDir(t);
  const home = join(dir, 'home');
  const runtimeDir = mkdtempSync(join(dir, 'run-'));
  mkdirSync(join(home, 'VodedErarerez'), { recursive: true });
  writeFileSync(join(home, 'VodedErarerez', 'config.json'), JSON.stringify({ discordAppId: '123456789012345678' }));
  await prepare?.({ home, runtimeDir });
  const statusHost = await new StatusHost(dir).start();
  cleanup(t, () => statusHost.close());
  statusHost.serve({});
  const app = await startLauncher({ statusHost, configHome: home, runtimeDir });
  cleanup(t, () => app.stop());
  const page = await context.newPage();
  cleanup(t, () => page.close().catch(() => {}));
  await page.goto(app.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(app.url).origin });
  return { page, app };
}

// The status poll, as the page's 8 s timer runs it.
function poll(page) {
  return page.evaluate(() => import('./js/procs.js').then((m) => m.refreshProcs()));
}

function pill(page, id) {
  return page.evaluate((id) => {
    const el = document.getElementById(id);
    return { on: el.classList.contains('on'), alert: el.classList.contains('alert'), title: el.title };
  }, id);
}

function ident(page, id) {
  return page.evaluate((id) => {
    const el = document.getElementById(id);
    const value = el.querySelector('.ident-value');
    return { value: value.textContent, dim: value.classList.contains('dim'), title: el.title, button: el.querySelector('.ident-copy').textContent };
  }, id);
}

// A process the process list shows as steam.exe.
function fakeSteam(t) {
  const child = spawn('/bin/sleep', ['120'], { argv0: 'steam.exe', stdio: 'ignore' });
  const gone = new Promise((r) => child.on('exit', r));
  cleanup(t, () => child.kill('SIGKILL'));
  return { stop: () => (child.kill('SIGKILL'), gone) };
}

// A process the process list shows as FiveM.exe. It holds the test suite's
// FiveM-names lock (shared) like the C++ tests' named processes do, so no
// test that ends FiveM processes system-wide runs meanwhile.
function fakeFiveM(t) {
  const lock = join(tmpdir(), 'dalvo-tests-fivem-names.lock');
  // The shell takes the lock on a descriptor the program inherits, then becomes it.
  const child = spawn('bash', ['-c', 'exec 9>>"$1" && flock -s 9 && exec -a FiveM.exe sleep 120', 'bash', lock],
    { stdio: 'ignore' });
  const gone = new Promise((r) => child.on('exit', r));
  cleanup(t, () => child.kill('SIGKILL'));
  return { stop: () => (child.kill('SIGKILL'), gone) };
}

describe('companion-apps panel', () => {
  test('pills follow steam.exe; identifiers from Steam and the Discord client; copy', async (t) => {
    let discord;
    const { page } = await launch(t, {
      prepare: async ({ home, runtimeDir }) => {
        steamFiles(home, '12345678');
        discord = await new FakeDiscord(runtimeDir).start();
        cleanup(t, () => discord.close());
      },
    });

    await page.waitForFunction(() => document.querySelector('#identDiscord .ident-value').textContent.startsWith('discord:'));
    assert.deepEqual(await ident(page, 'identSteam'), {
      value: '110000100bc614e', dim: false, button: 'Salin',
      title: 'Akun Steam: <b>Aktif</b>\nSteam Hex: 110000100bc614e\nKlik untuk menyalin',
    });
    assert.deepEqual(await ident(page, 'identDiscord'), {
      value: 'discord:412345678901234567', dim: false, button: 'Salin',
      title: 'Akun Discord: Pemain Kuldo\nDiscord ID: discord:412345678901234567\nKlik untuk menyalin',
    });

    // The rich presence reached the same client.
    await waitFor(() => discord.activities.length >= 1, { what: 'SET_ACTIVITY' });
    assert.equal(discord.activities[0].args.activity.state, 'Memilih Gerbang Server');
    assert.deepEqual(await page.evaluate(() => window.dalvoHost.App.GetRPCStatus()),
      { enabled: true, connected: true, state: 'Memilih Gerbang Server' });

    // Steam comes up: the pill lights and loses the alert the Connect flow set.
    await poll(page);
    assert.equal((await pill(page, 'procSteam')).on, false);
    assert.equal((await pill(page, 'procSteam')).title, 'Steam: Tidak berjalan — klik untuk membuka Steam');
    assert.equal((await pill(page, 'procFiveM')).title, 'FiveM: Tidak berjalan');
    await page.evaluate(() => document.getElementById('procSteam').classList.add('alert'));
    const steam = fakeSteam(t);
    await waitFor(async () => (await poll(page), (await pill(page, 'procSteam')).on), { what: 'Steam pill on' });
    assert.deepEqual(await pill(page, 'procSteam'), { on: true, alert: false, title: 'Steam: Aktif' });
    assert.equal(await page.isHidden('#btnKillFiveM'), true);

    await steam.stop();
    await waitFor(async () => (await poll(page), !(await pill(page, 'procSteam')).on), { what: 'Steam pill off' });

    // FiveM runs: its pill lights and every force-close button shows, in the
    // side bar and in the cache, settings and mods views.
    const killButtons = () => page.evaluate(() =>
      ['btnKillFiveM', 'btnKillFivemCache', 'btnKillFivemSettings', 'btnKillFivemMods'].map((id) => document.getElementById(id).hidden));
    const fivem = fakeFiveM(t);
    await waitFor(async () => (await poll(page), (await pill(page, 'procFiveM')).on), { what: 'FiveM pill on' });
    assert.equal((await pill(page, 'procFiveM')).title, 'FiveM: Sedang berjalan');
    assert.deepEqual(await killButtons(), [false, false, false, false]);
    await fivem.stop();
    await waitFor(async () => (await poll(page), !(await pill(page, 'procFiveM')).on), { what: 'FiveM pill off' });
    assert.deepEqual(await killButtons(), [true, true, true, true]);

    // Copy: the button and the item both copy; the button shows it for a while.
    // The copy finishes after the clipboard write: wait for it, not a moment.
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    await page.click('#identDiscord .ident-copy');
    await page.waitForFunction(() => document.querySelector('#identDiscord .ident-copy').textContent === 'Tersalin!');
    await waitFor(async () => (await clipboard()) === 'discord:412345678901234567', { what: 'Discord id copied' });
    await page.click('#identSteam .ident-tag');
    await waitFor(async () => (await clipboard()) === '110000100bc614e', { what: 'Steam hex copied' });
    await page.waitForFunction(() => document.querySelector('#identDiscord .ident-copy').textContent === 'Salin');
  });

  test('without Steam and Discord both identifiers read "Tidak Terdeteksi" and copy nothing', async (t) => {
    const { page } = await launch(t);
    await page.waitForFunction(() => document.querySelector('#identSteam .ident-value').textContent === 'Tidak Terdeteksi');
    assert.deepEqual(await ident(page, 'identSteam'), {
      value: 'Tidak Terdeteksi', dim: true, button: 'Salin', title: 'Buka aplikasi Steam dan login terlebih dahulu',
    });
    assert.deepEqual(await ident(page, 'identDiscord'), {
      value: 'Tidak Terdeteksi', dim: true, button: 'Salin', title: 'Buka aplikasi Discord desktop terlebih dahulu',
    });
    await page.evaluate(() => navigator.clipboard.writeText('sebelumnya'));
    await page.click('#identSteam .ident-copy');
    assert.equal((await ident(page, 'identSteam')).button, 'Salin');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'sebelumnya');
    assert.deepEqual(await page.evaluate(() => window.dalvoHost.App.GetRPCStatus()),
      { enabled: true, connected: false, state: 'Memilih Gerbang Server' });
  });
});
