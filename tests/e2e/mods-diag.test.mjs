// The mods and diagnostics tabs in headless Chromium against the real
// launcher, over a FiveM tree in a throw-away folder: the mods list with
// toggle, add, remove and search, a running FiveM locking the list, and a
// diagnostics run with gates on loopback and a log holding markup.
// With DALVO_SCREENSHOTS_DIR set, the two tabs are also saved there.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { closeBrowser, launchWithPage, openBrowser, tempDir, waitFor, cleanup } from './lib/harness.mjs';

const SHOTS = process.env.DALVO_SCREENSHOTS_DIR;

let context;
before(async () => (context = await openBrowser({ fonts: !!SHOTS })));
after(() => closeBrowser(context));

// Local/FiveM/FiveM.app with data and mods, Roaming/CitizenFX.
function fivemTree(t) {
  const root = tempDir(t);
  const app = join(root, 'Local', 'FiveM', 'FiveM.app');
  mkdirSync(join(app, 'data'), { recursive: true });
  mkdirSync(join(app, 'mods'), { recursive: true });
  mkdirSync(join(root, 'Roaming', 'CitizenFX'), { recursive: true });
  return { root, app, mods: join(app, 'mods'), env: { LOCALAPPDATA: join(root, 'Local'), APPDATA: join(root, 'Roaming') } };
}

function rows(page) {
  return page.$$eval('#modsBody tr', (trs) => trs.filter((tr) => !tr.hidden).map((tr) => ({
    name: tr.cells[0].textContent,
    file: tr.cells[0].title,
    size: tr.cells[1].textContent,
    state: tr.querySelector('.tog').textContent,
    off: tr.classList.contains('off'),
    disabled: tr.querySelector('.tog').disabled && tr.querySelector('.del').disabled,
  })));
}

const text = (page, id) => page.$eval('#' + id, (el) => el.textContent);
const cls = (page, id) => page.$eval('#' + id, (el) => el.className);

async function settle(page) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
}

describe('mods tab', () => {
  test('lists, toggles, adds, searches and removes mods', async (t) => {
    const tree = fivemTree(t);
    writeFileSync(join(tree.mods, 'dalvo_soundpack.rpf'), Buffer.alloc(2048));
    writeFileSync(join(tree.mods, 'visual_tweaks.rpf.disabled'), Buffer.alloc(1536));
    writeFileSync(join(tree.mods, 'readme.txt'), 'not a mod');
    // A name Windows cannot hold (and that reads as markup), then one it can.
    const marked = join(tree.root, 'Blood <b>FX.rpf');
    writeFileSync(marked, 'blood');
    const pack = join(tree.root, 'Blood & FX.rpf');
    writeFileSync(pack, 'blood');
    const script = join(tree.root, 'dialogs.txt');
    writeFileSync(script, `${marked}\n${pack}\n\n`);
    const { page } = await launchWithPage(t, context, { env: { ...tree.env, DALVO_DIALOG_SCRIPT: script } });

    await page.click('.tab[data-tab="mods"]');
    await waitFor(async () => (await rows(page)).length === 2, { what: 'two mods' });
    assert.deepEqual(await rows(page), [
      { name: 'dalvo_soundpack.rpf', file: 'dalvo_soundpack.rpf', size: '2.0 KB', state: 'ON', off: false, disabled: false },
      { name: 'visual_tweaks.rpf', file: 'visual_tweaks.rpf.disabled', size: '1.5 KB', state: 'OFF', off: true, disabled: false },
    ]);
    assert.equal(await text(page, 'modsCount'), '1 aktif · 1 nonaktif');
    if (SHOTS) {
      await settle(page);
      await page.screenshot({ path: join(SHOTS, 'mods.png') });
    }

    await page.click('#modsBody tr:nth-child(1) .tog');
    await waitFor(async () => (await text(page, 'modsMsg')) === 'Mod dalvo_soundpack.rpf berhasil dinonaktifkan.', { what: 'toggle message' });
    assert.equal(await cls(page, 'modsMsg'), 'msg ok');
    assert.ok(existsSync(join(tree.mods, 'dalvo_soundpack.rpf.disabled')));
    assert.equal(await text(page, 'modsCount'), '0 aktif · 2 nonaktif');

    await page.click('#btnModAdd');
    await waitFor(async () => (await text(page, 'modsMsg')).startsWith('Nama file Blood <b>FX.rpf tidak bisa dipakai di Windows'), { what: 'refused name' });
    assert.equal(await cls(page, 'modsMsg'), 'msg err');
    assert.equal(await page.$$eval('#modsMsg b', (b) => b.length), 0); // names are text, not markup
    await page.click('#btnModAdd');
    await waitFor(async () => (await text(page, 'modsMsg')) === 'Mod Blood & FX.rpf berhasil ditambahkan.', { what: 'add message' });
    assert.equal((await rows(page))[0].name, 'Blood & FX.rpf');
    assert.equal(await text(page, 'modsCount'), '1 aktif · 2 nonaktif');
    // A cancelled dialog shows nothing new.
    await page.click('#btnModAdd');
    await waitFor(async () => !(await page.$eval('#btnModAdd', (b) => b.disabled)) && (await text(page, 'modsMsg')) === '', { what: 'cancelled add' });

    await page.fill('#modsSearch', ' OFF ');
    assert.deepEqual((await rows(page)).map((r) => r.name), ['dalvo_soundpack.rpf', 'visual_tweaks.rpf']);
    await page.fill('#modsSearch', 'zzz');
    assert.equal(await page.$eval('#modsEmpty', (e) => !e.hidden && e.textContent), 'Tidak ada yang cocok.');
    await page.fill('#modsSearch', '');

    await page.click('#modsBody tr:nth-child(3) .del');
    await waitFor(async () => (await text(page, 'modsMsg')) === 'Mod visual_tweaks.rpf dihapus.', { what: 'remove message' });
    assert.deepEqual(readdirSync(tree.mods).sort(), ['Blood & FX.rpf', 'dalvo_soundpack.rpf.disabled', 'readme.txt']);
    assert.equal((await rows(page)).length, 2);
  });

  test('a running FiveM disables every change and says why', async (t) => {
    const tree = fivemTree(t);
    writeFileSync(join(tree.mods, 'a.rpf'), 'a');
    const { page } = await launchWithPage(t, context, { env: tree.env });
    const client = spawn('/bin/sleep', ['60'], { argv0: 'FiveM.exe', stdio: 'ignore' });
    cleanup(t, () => client.kill('SIGKILL'));

    await page.click('.tab[data-tab="mods"]');
    await waitFor(async () => (await text(page, 'modsMsg')).startsWith('FiveM sedang terbuka'), { what: 'running warning' });
    assert.equal(await text(page, 'modsMsg'), 'FiveM sedang terbuka. Tutup FiveM dulu sebelum mengubah mod.');
    assert.equal(await cls(page, 'modsMsg'), 'msg warn');
    assert.deepEqual((await rows(page)).map((r) => r.disabled), [true]);
    assert.equal(await page.$eval('#btnModAdd', (b) => b.disabled), true);

    client.kill('SIGKILL');
    await new Promise((r) => client.once('exit', r));
    await page.click('#btnModReload');
    await waitFor(async () => (await text(page, 'modsMsg')) === '', { what: 'warning cleared' });
    assert.deepEqual((await rows(page)).map((r) => r.disabled), [false]);
  });

  test('without a FiveM folder the list cannot load', async (t) => {
    const root = tempDir(t);
    const { page } = await launchWithPage(t, context, { env: { LOCALAPPDATA: join(root, 'none'), APPDATA: join(root, 'none') } });
    await page.click('.tab[data-tab="mods"]');
    await waitFor(async () => (await text(page, 'modsCount')) === '-', { what: 'count "-"' });
    assert.equal(await text(page, 'modsMsg'), 'Lokasi FiveM Application Data belum diatur.');
    assert.equal(await cls(page, 'modsMsg'), 'msg err');
    assert.equal(await page.$eval('#modsEmpty', (e) => e.hidden), true);
    assert.deepEqual(await page.$$eval('#btnModAdd, #btnModOpenDir', (b) => b.map((x) => x.disabled)), [true, true]);
  });
});

describe('diagnostics tab', () => {
  test('runs once on opening and shows checks, log tabs and the summary', async (t) => {
    const tree = fivemTree(t);
    const logs = join(tree.app, 'logs');
    mkdirSync(logs);
    const newest = 'boot\n<img src=x onerror="window.pwned=1"> script error\n';
    writeFileSync(join(logs, 'CitizenFX_log_2025-01-01T101010.log'), newest);
    writeFileSync(join(logs, 'older.log'), 'nothing to see\n');
    const old = new Date(Date.now() - 3600e3);
    utimesSync(join(logs, 'older.log'), old, old);

    const open = createServer((s) => s.end());
    await new Promise((r) => open.listen(0, '127.0.0.1', r));
    cleanup(t, () => open.close());
    const gone = createServer();
    await new Promise((r) => gone.listen(0, '127.0.0.1', r));
    const gonePort = gone.address().port;
    await new Promise((r) => gone.close(r));

    const configHome = join(tree.root, 'config');
    mkdirSync(join(configHome, 'VodedErarerez'), { recursive: true });
    writeFileSync(join(configHome, 'VodedErarerez', 'config.json'), JSON.stringify({
      gates: [
        { id: 'main', name: 'Main Gate', host: '127.0.0.1', port: open.address().port },
        { id: 'down', name: 'Down Gate', host: '127.0.0.1', port: gonePort },
      ],
    }));
    const { page } = await launchWithPage(t, context, { env: tree.env, configHome });
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });

    await page.click('.tab[data-tab="diag"]');
    await waitFor(async () => (await text(page, 'diagMsg')).startsWith('Selesai diperiksa pada '), { what: 'a finished run' });
    const cards = await page.$$eval('#diagChecks .diag-item', (els) => els.map((e) => [e.className, e.querySelector('b').textContent, e.querySelector('.diag-st').textContent]));
    const byName = Object.fromEntries(cards.map(([c, n, s]) => [n, [c, s]]));
    assert.deepEqual(byName['Gate Main Gate'], ['diag-item st-ok', 'OK']);
    assert.deepEqual(byName['Gate Down Gate'], ['diag-item st-err', 'ERROR']);
    assert.deepEqual(byName['gta5_settings.xml'], ['diag-item st-warn', 'PERHATIAN']);
    const errs = cards.filter(([c]) => c.endsWith('st-err')).length;
    assert.equal(await text(page, 'diagBadge'), `${errs} Error`);
    assert.equal(await cls(page, 'diagMsg'), 'msg err');

    assert.deepEqual(await page.$$eval('#diagLogTabs .diag-log-tab', (b) => b.map((x) => [x.textContent, x.title, x.classList.contains('active')])), [
      ['2025-01-01T101010.log', `CitizenFX_log_2025-01-01T101010.log (${newest.length} B)`, true],
      ['older.log', 'older.log (15 B)', false],
    ]);
    assert.equal(await text(page, 'diagLogBox'), '<img src=x onerror="window.pwned=1"> script error');
    assert.equal(await page.$$eval('#diagLogBox img', (i) => i.length), 0);
    await page.click('#diagLogTabs .diag-log-tab:nth-child(2)');
    assert.equal(await text(page, 'diagLogBox'), 'nothing to see');
    await page.click('#diagLogTabs .diag-log-tab:nth-child(1)');
    if (SHOTS) {
      await settle(page);
      await page.screenshot({ path: join(SHOTS, 'diagnostics.png') });
    }

    assert.equal(await page.$eval('#btnDiagOpenLogs', (b) => b.disabled), false);
    await page.click('#btnDiagCopy');
    await waitFor(async () => (await text(page, 'diagMsg')).startsWith('Laporan diagnostik disalin'), { what: 'copy message' });
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(copied, /^=== Laporan Diagnostik Dalvo Launcher v1\.0\.5 ===\nWaktu: /);
    assert.match(copied, /\n\[ERR\] Gate Down Gate: 127\.0\.0\.1 — gagal \(/);
    assert.match(copied, /\n--- Log Terbaru \(CitizenFX_log_2025-01-01T101010\.log\) ---\n<img src=x onerror="window.pwned=1"> script error\n$/);

    // Opening the tab again shows the same report without a new run (a run
    // would replace the message at once).
    await page.click('.tab[data-tab="mods"]');
    await page.click('.tab[data-tab="diag"]');
    assert.match(await text(page, 'diagMsg'), /^Laporan diagnostik disalin/);
    assert.equal(await text(page, 'diagBadge'), `${errs} Error`);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });
});
