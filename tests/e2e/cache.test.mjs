// The cache view against the real launcher and a CDN on loopback: the probe
// shown, a download whose bar moves, pause and resume, extraction into
// FiveM's folder with progress (and the notice of an earlier one cut short),
// deleting the archive, and the cleaning checklist with sizes.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CdnHost } from './lib/cdn.mjs';
import { closeBrowser, launchWithPage, launcherPath, openBrowser, tempDir, waitFor, cleanup } from './lib/harness.mjs';

const SHOT = process.env.DALVO_CACHE_SCREENSHOT; // where to save the view during a download

let context;
before(async () => (context = await openBrowser({ fonts: !!SHOT })));
after(() => closeBrowser(context));

// An Info-ZIP archive of a server cache: incompressible files under
// pack/server-cache-priv/, so it takes a while at a throttled rate.
function makeArchive(dir) {
  const src = join(dir, 'src');
  for (let i = 0; i < 12; i++) {
    const sub = join(src, 'pack', 'server-cache-priv', 'stream', `part${i % 3}`);
    mkdirSync(sub, { recursive: true });
    writeFileSync(join(sub, `asset${i}.ytd`), randomBytes(300 * 1024));
  }
  const zip = join(dir, 'DalvoCache.zip');
  execFileSync('zip', ['-q', '-r', zip, 'pack'], { cwd: src });
  return zip;
}

const text = (page, id) => page.$eval('#' + id, (el) => el.textContent);
const msgOf = (page, id) => page.$eval('#' + id, (el) => ({ text: el.textContent, cls: el.className }));

// Waits, on a busy machine as long as a minute, for the download box to say
// want; a timeout names the message last shown.
async function waitForMessage(page, want, what) {
  await waitFor(
    async () => {
      const m = await msgOf(page, 'dlMsg');
      if (m.text !== want) throw new Error(JSON.stringify(m));
      return true;
    },
    { what, timeout: 60000 },
  );
}

describe('cache view', () => {
  test('probe, download with pause and resume, extraction, archive deletion and cleaning', async (t) => {
    const dir = tempDir(t);
    const zip = makeArchive(dir);
    const cdn = await new CdnHost(dir, zip).start();
    cleanup(t, () => cdn.close());
    cdn.bytesPerSecond = 600 * 1024;

    const local = join(dir, 'Local');
    const fivemData = join(local, 'FiveM', 'FiveM.app', 'data');
    mkdirSync(join(fivemData, 'cache'), { recursive: true });
    writeFileSync(join(fivemData, 'cache', 'shader.bin'), randomBytes(1536 * 1024));
    const caFile = join(dir, 'ca.pem');

    const { page, app } = await launchWithPage(t, context, {
      env: (statusHost) => {
        writeFileSync(caFile, readFileSync(statusHost.tls.cert, 'utf8') + readFileSync(cdn.tls.cert, 'utf8'));
        return { DALVO_CDN_URL: cdn.base, DALVO_CA_FILE: caFile, LOCALAPPDATA: local, APPDATA: join(dir, 'Roaming') };
      },
    });
    page.on('dialog', (d) => d.accept());
    // An extraction of an earlier run was cut short (Quit, a crash): the view says so.
    const unfinished = join(app.configPath, '..', 'cache-extract.unfinished');
    mkdirSync(join(app.configPath, '..'), { recursive: true });
    writeFileSync(unfinished, join(fivemData, 'server-cache-priv') + '\n');

    await page.click('.tab[data-tab="cache"]');
    await waitFor(async () => (await text(page, 'cacheVer')) === 'versi 2025.03.05-0907', { what: 'the probed version' });
    await waitFor(async () => (await msgOf(page, 'dlMsg')).cls === 'msg warn', { what: 'the unfinished-extraction notice' });
    assert.equal((await msgOf(page, 'dlMsg')).text, 'Ekstraksi cache sebelumnya terhenti sebelum selesai. Jalankan ekstraksi lagi.');
    assert.equal(await text(page, 'cSize'), (statSync(zip).size / 2 ** 20).toFixed(1) + ' MB');
    assert.match(await text(page, 'cTarget'), /server-cache-priv$/);
    assert.equal(await page.$eval('#btnPause', (b) => b.disabled), true);

    // The checklist: the existing cache folder ticked with its size, the rest "Kosong".
    await waitFor(async () => (await page.$$('#clearList .clear-item')).length === 4, { what: 'four cleaning rows' });
    const rows = await page.$$eval('#clearList .clear-item', (items) => items.map((r) => ({
      name: r.querySelector('b').textContent, size: r.querySelector('.clear-size').textContent,
      checked: r.querySelector('input').checked, empty: r.classList.contains('empty'),
    })));
    assert.deepEqual(rows[0], { name: 'Cache Utama', size: '1.5 MB', checked: true, empty: false });
    assert.deepEqual(rows.slice(1).map((r) => [r.size, r.checked, r.empty]), [['Kosong', false, true], ['Kosong', false, true], ['Kosong', false, true]]);
    assert.equal(await text(page, 'clearTotal'), '1.5 MB');

    // Download: the bar moves and the speed shows.
    await page.click('#btnDl');
    await waitFor(async () => parseFloat(await text(page, 'dlPct')) > 5 && (await text(page, 'dlSpeed')).endsWith('/s'), { what: 'progress with a speed' });
    assert.equal(await page.$eval('#btnPause', (b) => b.disabled), false);
    assert.equal(await page.$eval('#btnDl', (b) => b.disabled), true);
    if (SHOT) await page.screenshot({ path: SHOT });

    await page.click('#btnPause');
    await waitFor(async () => (await text(page, 'btnDlText')) === 'Lanjutkan', { what: 'the resume label' });
    assert.deepEqual(await msgOf(page, 'dlMsg'), { text: 'Dijeda', cls: 'msg' });
    const pausedAt = statSync(join(app.configPath, '..', '..', 'Downloads', 'DalvoCache', 'DalvoCache.zip')).size;
    assert.ok(pausedAt > 0);

    cdn.bytesPerSecond = 0;
    await page.click('#btnDl');
    await waitForMessage(page, 'Download selesai. Klik "Extract ke FiveM".', 'download done');
    assert.equal(cdn.ranges.at(-1), `bytes=${pausedAt}-`);
    assert.equal(await page.$eval('#btnExtract', (b) => b.disabled), false);
    assert.equal(await text(page, 'dlPct'), '100.0%');

    // Extraction: the wrapper folders are cut, progress reuses the statistics.
    await page.click('#btnExtract');
    const target = join(fivemData, 'server-cache-priv');
    await waitForMessage(page, 'Cache berhasil diekstrak ke ' + launcherPath(target), 'extraction done');
    assert.equal((await msgOf(page, 'dlMsg')).cls, 'msg ok');
    assert.equal(await text(page, 'dlSpeed'), 'Ekstrak');
    assert.ok(existsSync(join(target, 'stream', 'part0', 'asset0.ytd')));
    assert.ok(!existsSync(unfinished), 'a finished extraction takes the notice back');

    // The checklist now sees the private cache.
    await waitFor(async () => (await page.$$eval('#clearList .clear-size', (s) => s.map((x) => x.textContent)))[2] !== 'Kosong', { what: 'the private cache listed' });

    await page.click('#btnDeleteZip');
    await waitFor(async () => (await msgOf(page, 'dlMsg')).text.startsWith('File DalvoCache.zip berhasil dihapus!'), { what: 'archive deleted' });

    await page.click('#btnClearCache');
    await waitFor(
      async () => {
        const m = await msgOf(page, 'clearMsg');
        if (!m.text.startsWith('Cache dibersihkan (Cache Utama, Server Cache Priv)')) throw new Error(JSON.stringify(m));
        return true;
      },
      { what: 'caches cleaned' },
    );
    assert.equal((await msgOf(page, 'clearMsg')).cls, 'msg ok');
    assert.ok(!existsSync(join(fivemData, 'cache')));
    assert.ok(!existsSync(target));
  });

  test('a probe failure still shows the folders and the reason', async (t) => {
    const dir = tempDir(t);
    const { page } = await launchWithPage(t, context, {
      env: { DALVO_CDN_URL: 'https://127.0.0.1:1', LOCALAPPDATA: join(dir, 'Local') },
    });
    await page.click('.tab[data-tab="cache"]');
    await waitFor(async () => (await msgOf(page, 'dlMsg')).text.startsWith('Gagal cek CDN: '), { what: 'the probe error' });
    assert.equal((await msgOf(page, 'dlMsg')).cls, 'msg err');
    assert.equal(await text(page, 'cFivem'), 'belum ditemukan, klik Cari');
    assert.match(await text(page, 'cDir'), /DalvoCache$/);
    // The checklist is read by a call of its own.
    await waitFor(async () => (await msgOf(page, 'clearMsg')).text === 'Lokasi FiveM Application Data belum diatur.', { what: 'the checklist reason' });
  });
});
