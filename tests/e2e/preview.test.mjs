// The page without the launcher: opened from disk it runs on the preview
// mock; with a scripted host it shows the self-update progress and the release
// notes, whose operations and events the launcher gains later.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { FRONTEND_DIR, closeBrowser, openBrowser, overlayState, waitOverlay, cleanup } from './lib/harness.mjs';

const PAGE = pathToFileURL(join(FRONTEND_DIR, 'index.html')).href;

let context;
// Chromium refuses module scripts on file pages unless told otherwise.
before(async () => (context = await openBrowser({ extraArgs: ['--allow-file-access-from-files'] })));
after(() => closeBrowser(context));

async function openPage(t, hostSetup, arg, { waitReady = true } = {}) {
  const page = await context.newPage();
  cleanup(t, () => page.close());
  if (hostSetup) await page.addInitScript(hostSetup, arg);
  await page.goto(PAGE);
  if (waitReady) await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return page;
}

test('opened from disk, the page runs on the preview mock with its sample data', async (t) => {
  const page = await openPage(t);
  assert.equal(await page.evaluate(() => window.dalvoHost), undefined);
  assert.equal((await overlayState(page)).shown, false);
  assert.equal(await page.textContent('#ver'), 'v1.0.5');
  assert.equal(await page.textContent('#announceText'), 'Mode preview: data contoh, bukan data server.');
  await page.click('#btnSettings');
  await page.click('#themePicker [data-theme="violet"]');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'violet');
});

// A host that answers from a script and lets the test emit events.
function scriptedHost({ startUpdateError, holdStatus }) {
  const handlers = {};
  const calls = [];
  const status = {
    state: 'update', blocked: false, title: 'Update Tersedia', message: 'Versi baru launcher sudah tersedia.',
    current: '1.0.5', latest: '1.0.6', minimum: '', downloadUrl: 'https://github.com/kuldoroleplay/dalvo-launcher/releases/download/v1.0.6/DalvoLauncher.exe',
    selfUpdate: true,
  };
  const notes = {
    ok: true, tag: 'v1.0.6', title: 'Dalvo Launcher v1.0.6', url: '', published: Date.UTC(2025, 2, 5, 12),
    body: [
      '# Dalvo Launcher v1.0.6',
      'Perbaikan <img src=x onerror="window.pwned=1"> **penting**',
      '- tes gerbang lebih `akurat`',
      '- <b>bukan markup</b>',
      '',
      '## Fitur',
      '- tidak ditampilkan',
    ].join('\n'),
  };
  window.__calls = calls;
  window.__emit = (event, payload) => (handlers[event] ?? []).forEach((h) => h(payload));
  window.__status = status;
  const record = (name, value) => (...args) => {
    calls.push([name, ...args]);
    return value instanceof Function ? value(...args) : Promise.resolve(value);
  };
  window.dalvoHost = {
    kind: 'scripted',
    on: (event, handler) => (handlers[event] ??= []).push(handler),
    App: {
      GetConfig: record('GetConfig', { gates: [] }),
      GetStatus: record('GetStatus', holdStatus ? () => new Promise((r) => (window.__releaseStatus = r)) : status),
      SaveUIPrefs: record('SaveUIPrefs', {}),
      SetHeight: record('SetHeight', null),
      OpenURL: record('OpenURL', null),
      GetReleaseNotes: record('GetReleaseNotes', notes),
      StartUpdate: record('StartUpdate', () => (startUpdateError ? Promise.reject(startUpdateError) : Promise.resolve(null))),
    },
  };
}

const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c[0] === n), name);

describe('update popup with a scripted host', () => {
  test('release notes are read as text: headings, lists, bold and code, cut at the feature list, cached per version', async (t) => {
    const page = await openPage(t, scriptedHost, {});
    await waitOverlay(page, null);
    await page.click('#newTag');
    await page.waitForFunction(() => !document.getElementById('ovNotes').hidden);
    const notes = await page.$eval('#ovNotes', (box) => ({
      head: box.querySelector('.notes-head').textContent,
      tags: [...box.children].map((c) => c.tagName),
      text: box.textContent,
      strong: [...box.querySelectorAll('strong')].map((e) => e.textContent),
      code: [...box.querySelectorAll('code')].map((e) => e.textContent),
      injected: box.querySelectorAll('img, b').length,
    }));
    assert.deepEqual(notes, {
      head: 'Dalvo Launcher v1.0.6 · 5 Maret 2025',
      tags: ['DIV', 'P', 'UL'],
      text: 'Dalvo Launcher v1.0.6 · 5 Maret 2025' + 'Perbaikan <img src=x onerror="window.pwned=1"> penting'
        + 'tes gerbang lebih akurat' + '<b>bukan markup</b>',
      strong: ['penting'],
      code: ['akurat'],
      injected: 0,
    });
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    await page.click('#ovClose');
    await page.click('#newTag');
    assert.equal(await page.$eval('#ovNotes', (box) => box.hidden), false);
    assert.deepEqual(await calls(page, 'GetReleaseNotes'), [['GetReleaseNotes', '1.0.6']]);
  });

  test('the self-update shows its progress, ignores status renders meanwhile, and falls back to a manual download', async (t) => {
    const page = await openPage(t, scriptedHost, {});
    await page.click('#newTag');
    assert.equal(await page.textContent('#ovDl'), 'Update Sekarang');
    await page.click('#ovDl');
    const progress = () => page.evaluate(() => ({
      shown: !document.getElementById('ovProg').hidden,
      width: document.getElementById('ovFill').style.width,
      text: document.getElementById('ovProgTxt').textContent,
    }));
    assert.deepEqual(await calls(page, 'StartUpdate'), [['StartUpdate']]);
    assert.deepEqual((await overlayState(page)).buttons, []);
    assert.equal(await page.textContent('#ovMsg'), 'Mengunduh update. Launcher akan terbuka ulang sendiri setelah selesai.');
    assert.deepEqual(await progress(), { shown: true, width: '0%', text: 'Menghubungkan...' });

    const MB = 1024 * 1024;
    const steps = [
      [{ state: 'downloading', done: 50 * MB, total: 100 * MB, speed: 2 * MB }, '50%', '50.0 MB / 100.0 MB · 2.0 MB/s'],
      [{ state: 'downloading', done: 3 * MB, total: -1, speed: MB }, '0%', '3.0 MB / 0 B · 1.0 MB/s'],
      [{ state: 'verifying', done: 0, total: 0, speed: 0 }, '100%', 'Memverifikasi file...'],
    ];
    for (const [event, width, text] of steps) {
      await page.evaluate((p) => window.__emit('update:progress', p), event);
      assert.deepEqual(await progress(), { shown: true, width, text });
    }

    // A status arriving now changes the badge and the announcement only.
    await page.evaluate(() => window.__emit('launcher:status', { ...window.__status, current: '1.0.5-x', announcement: 'Sedang update' }));
    assert.equal(await page.textContent('#ver'), 'v1.0.5-x');
    assert.equal(await page.textContent('#announceText'), 'Sedang update');
    assert.deepEqual(await progress(), { shown: true, width: '100%', text: 'Memverifikasi file...' });

    await page.evaluate(() => window.__emit('update:progress', { state: 'error', done: 0, total: 0, speed: 0, error: 'sha256 tidak cocok' }));
    const seen = await overlayState(page);
    assert.equal(seen.msg, 'sha256 tidak cocok');
    assert.deepEqual(seen.buttons, ['ovDl', 'ovManual', 'ovClose']);
    assert.equal((await progress()).shown, false);
    await page.click('#ovManual');
    assert.deepEqual((await calls(page, 'OpenURL')).at(-1), ['OpenURL', await page.evaluate(() => window.__status.downloadUrl)]);
  });

  test('a refused StartUpdate is a failed update with its text', async (t) => {
    const page = await openPage(t, scriptedHost, { startUpdateError: 'update sedang berjalan' });
    await page.click('#newTag');
    await page.click('#ovDl');
    await page.waitForFunction(() => !document.getElementById('ovManual').hidden);
    const seen = await overlayState(page);
    assert.equal(seen.msg, 'update sedang berjalan');
    assert.deepEqual(seen.buttons, ['ovDl', 'ovManual', 'ovClose']);
  });
});

describe('status order with a scripted host', () => {
  test('a status event that overtakes the boot\'s GetStatus is not undone by its older answer', async (t) => {
    const page = await openPage(t, scriptedHost, { holdStatus: true }, { waitReady: false });
    await page.waitForFunction(() => typeof window.__releaseStatus === 'function');
    await page.evaluate(() => window.__emit('launcher:status', { ...window.__status, state: 'ok', title: '', latest: '1.0.5' }));
    await page.evaluate(() => window.__releaseStatus({ state: 'checking', blocked: true, title: 'Memeriksa pembaruan', message: '', current: '1.0.5' }));
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.equal((await overlayState(page)).shown, false);
    await page.click('.tab[data-tab="mods"]');
    assert.equal(await page.evaluate(() => document.querySelector('.view.active').id), 'view-mods');
  });

  test('an update popup closed by another verdict does not reopen by itself', async (t) => {
    const page = await openPage(t, scriptedHost, {});
    await page.click('#newTag');
    await waitOverlay(page, 'Update tersedia');
    await page.evaluate(() => window.__emit('launcher:status', { ...window.__status, state: 'force', blocked: true, title: 'Update Wajib' }));
    await waitOverlay(page, 'Update wajib');
    await page.evaluate(() => window.__emit('launcher:status', window.__status));
    await waitOverlay(page, null);
  });
});
