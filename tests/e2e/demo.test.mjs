// The demo as a user starts it (`dalvo-demo --browser`), driven
// through one tour in headless Chromium: gates tested and connected, the
// cache downloaded, paused, resumed and extracted, a binding saved, the
// nickname kept, a mod toggled, diagnostics run, the presence shown on the
// demo's control page; then Quit, after which the demo folder is gone and
// the private home is as it was. Every tab, and the blocking overlay, is
// checked with axe-core once it is filled.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { assertAccessible } from './lib/axe.mjs';
import { listing, startDemo } from './lib/demo.mjs';
import { checkNow, cleanup, closeBrowser, openBrowser, tempDir, waitFor, waitOverlay } from './lib/harness.mjs';

let context;
before(async () => (context = await openBrowser()));
after(() => closeBrowser(context));

const text = (page, id) => page.$eval('#' + id, (el) => el.textContent);
// Waits until the element's text passes check; a failure names the last text.
async function waitText(page, id, check, { what = id, timeout = 10000 } = {}) {
  let last;
  await waitFor(async () => check((last = await text(page, id))), { what, timeout }).catch((e) => {
    throw new Error(`${e.message}; #${id} last read "${last}"`);
  });
}
const demoFolders = () => readdirSync(tmpdir()).filter((n) => n.startsWith('dalvo-demo-')).sort();

describe('demo', () => {
  test('a tour of every tab against the simulated services, then Quit leaves nothing behind', async (t) => {
    const home = tempDir(t, 'dalvo-demo-home-');
    mkdirSync(join(home, '.config'), { recursive: true });
    writeFileSync(join(home, '.profile'), '# the player\'s own\n');
    const homeBefore = listing(home);
    const foldersBefore = demoFolders();

    const demo = await startDemo({ home, env: { DALVO_DEMO_CACHE_MB: '8', DALVO_DEMO_CACHE_KBPS: '1024' } });
    cleanup(t, () => demo.stop());
    assert.ok(demo.dir.startsWith(tmpdir()) && existsSync(demo.dir), demo.dir);
    const config = JSON.parse(readFileSync(join(demo.dir, 'home', '.config', 'VodedErarerez', 'config.json'), 'utf8'));
    const mainGate = config.gates.find((g) => g.id === 'main');
    const app = join(demo.dir, 'AppData', 'Local', 'FiveM', 'FiveM.app');

    const page = await context.newPage();
    cleanup(t, () => page.close().catch(() => {}));
    page.on('dialog', (d) => d.accept());
    await page.goto(demo.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    // Let in by the status host, the three gates listed; the first is measured at once.
    assert.equal(await page.isHidden('#ov'), true);
    await page.waitForFunction(() => document.getElementById('gateGrid').dataset.count === '3');
    await page.waitForFunction(() => document.querySelector('#gate-main .gate-tag').textContent === 'LIVE TEST');
    await page.waitForFunction(() => /^\d+ \/ 256 online$/.test(document.getElementById('playersText').textContent));
    await page.waitForFunction(() => document.querySelectorAll('.discord-card.ok').length === 2);
    await page.waitForFunction(() => document.querySelector('#chart .chart-line'));
    // The player's identifiers from the demo's Steam files and Discord client.
    await page.waitForFunction(() => document.querySelector('#identSteam .ident-value').textContent.includes('110000105397fb1'));
    await page.waitForFunction(() => document.querySelector('#identDiscord .ident-value').textContent.includes('412345678901234567'));
    await assertAccessible(page, 'gate view');

    // Cache: probe, download with progress, pause, resume, extraction.
    await page.click('.tab[data-tab="cache"]');
    await waitFor(async () => /^versi \d{4}\.\d\d\.\d\d-\d{4}$/.test(await text(page, 'cacheVer')), { what: 'the probed version' });
    assert.equal(await text(page, 'cSize'), '8.0 MB');
    await page.click('#btnDl');
    await waitFor(async () => parseFloat(await text(page, 'dlPct')) > 5 && (await text(page, 'dlSpeed')).endsWith('/s'), { what: 'progress with a speed' });
    await page.click('#btnPause');
    await waitFor(async () => (await text(page, 'btnDlText')) === 'Lanjutkan', { what: 'the resume label' });
    assert.equal(await text(page, 'dlMsg'), 'Dijeda');
    const pausedAt = parseFloat(await text(page, 'dlPct'));
    assert.ok(pausedAt > 5 && pausedAt < 100, String(pausedAt));
    await page.click('#btnDl');
    await waitFor(async () => (await text(page, 'dlMsg')) === 'Download selesai. Klik "Extract ke FiveM".', { what: 'download done', timeout: 60000 });
    await page.click('#btnExtract');
    const target = join(app, 'data', 'server-cache-priv');
    await waitText(page, 'dlMsg', (s) => s === 'Cache berhasil diekstrak ke ' + target, { what: 'extraction done', timeout: 60000 });
    assert.ok(existsSync(join(target, 'stream', 'part0', 'asset0.ytd')));
    await assertAccessible(page, 'cache view');

    // Settings: a binding saved into the demo's fivem.cfg, the nickname set and kept.
    const cfgPath = join(demo.dir, 'AppData', 'Roaming', 'CitizenFX', 'fivem.cfg');
    await page.click('#btnSettings');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('#bindBody tr').length === 4), { what: 'four binding rows' });
    await assertAccessible(page, 'settings view');
    await page.locator('#bindBody tr').nth(0).locator('input').nth(1).fill('e tablet2');
    await page.click('#btnBindSave');
    await waitFor(async () => (await text(page, 'bindMsg')).startsWith('Tersimpan: '), { what: 'bindings saved' });
    assert.match(readFileSync(cfgPath, 'utf8'), /\r\nbind KEYBOARD F1 "e tablet2"\r\n/);
    await page.fill('#nickInput', 'Budi');
    await page.click('#btnNickSave');
    await waitFor(async () => (await text(page, 'nickMsg')).startsWith('Tersimpan ke fivem.cfg'), { what: 'nickname saved' });
    await page.click('#btnNickKeep');
    await waitFor(async () => (await text(page, 'nickMsg')) === 'Nickname "Budi" disimpan untuk server. Dipasang otomatis saat Connect.', { what: 'nickname kept' });
    assert.equal(await text(page, 'keptPill'), 'Keep for Server: Budi');

    // Mods: the generated mods listed, one switched off.
    await page.click('.tab[data-tab="mods"]');
    await waitFor(async () => (await page.$$('#modsBody tr')).length === 3, { what: 'three mods' });
    assert.equal(await text(page, 'modsCount'), '2 aktif · 1 nonaktif');
    await assertAccessible(page, 'mods view');
    await page.click('#modsBody tr:nth-child(1) .tog');
    await waitFor(async () => (await text(page, 'modsMsg')) === 'Mod dalvo_soundpack.rpf berhasil dinonaktifkan.', { what: 'mod toggled' });
    assert.ok(existsSync(join(app, 'mods', 'dalvo_soundpack.rpf.disabled')));

    // Diagnostics: the gates reachable, the generated logs shown.
    await page.click('.tab[data-tab="diag"]');
    await waitFor(async () => (await text(page, 'diagMsg')).startsWith('Selesai diperiksa pada '), { what: 'a finished run', timeout: 30000 });
    const checks = await page.$$eval('#diagChecks .diag-item', (els) => Object.fromEntries(els.map((e) => [e.querySelector('b').textContent, e.querySelector('.diag-st').textContent])));
    assert.equal(checks['Gate Main Gate'], 'OK');
    assert.equal(checks['Gate International'], 'OK');
    assert.equal(await page.$$eval('#diagLogTabs .diag-log-tab', (b) => b.length), 2);
    assert.match(await text(page, 'diagLogBox'), /SCRIPT ERROR/);
    await assertAccessible(page, 'diagnostics view');

    // Gates: the first one's test done, Connect hands FiveM the link.
    await page.click('.tab[data-tab="gate"]');
    await page.waitForFunction(() => document.querySelector('#gate-main .gate-tag').textContent === 'SELESAI', null, { timeout: 90000 });
    await page.click('#gate-main .gate-connect');
    const link = `fivem://connect/127.0.0.1:${mainGate.port}`;
    await waitFor(async () => (await demo.state()).links.includes(link), { what: 'the recorded link' });
    await page.waitForFunction(() => document.getElementById('gateStatus').textContent.includes('connecting ke Main Gate'));
    assert.match(readFileSync(cfgPath, 'utf8'), /seta "cl_nickname" "Budi"\r\n/);

    // The presence the launcher set, on the demo's control page.
    await waitFor(async () => (await demo.state()).presence, { what: 'a presence' });
    const panel = await context.newPage();
    cleanup(t, () => panel.close().catch(() => {}));
    await panel.goto(demo.control);
    await panel.waitForFunction(() => document.getElementById('presence').textContent !== '-');
    assert.match(await panel.textContent('#links'), new RegExp(link.replace(/[.]/g, '\\.')));

    // The control page switches the status host's verdict; the launcher's next check shows it.
    await panel.click('#verdicts [data-verdict="maintenance"]');
    await waitFor(async () => (await demo.state()).verdict === 'maintenance', { what: 'the verdict switched' });
    await checkNow(page);
    await waitOverlay(page, 'Maintenance');
    await assertAccessible(page, 'maintenance overlay');
    await panel.click('#verdicts [data-verdict="ok"]');
    await waitFor(async () => (await demo.state()).verdict === 'ok', { what: 'the verdict back' });
    await checkNow(page);
    await waitOverlay(page, null);

    // Quit through the page: the launcher ends, then the demo, which takes its folder along.
    await page.evaluate(() => window.dalvoHost.App.Quit()).catch(() => {});
    const { code } = await demo.exited;
    assert.equal(code, 0, demo.stderr());
    assert.equal(existsSync(demo.dir), false);
    assert.deepEqual(demoFolders(), foldersBefore);
    assert.deepEqual(listing(home), homeBefore);
  });

  test('SIGTERM to the demo ends the launcher, then the demo, which removes its folder', async (t) => {
    const home = tempDir(t, 'dalvo-demo-home-');
    const homeBefore = listing(home);
    const demo = await startDemo({ home, env: { DALVO_DEMO_CACHE_MB: '4' } });
    cleanup(t, () => demo.stop());
    assert.ok(existsSync(join(demo.dir, 'run', 'discord-ipc-0')));
    const res = await fetch(demo.url);
    assert.equal(res.status, 200);
    const { code, signal } = await demo.stop();
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, demo.stderr());
    assert.equal(existsSync(demo.dir), false);
    assert.deepEqual(listing(home), homeBefore);
  });
});
