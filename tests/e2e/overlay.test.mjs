// The status overlay against the real launcher (browser mode) and a status
// host on 127.0.0.1 whose answer the tests change between checks. Each card,
// the update popup and the announcement bar are checked with axe-core.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { assertAccessible } from './lib/axe.mjs';
import {
  activeView, checkNow, closeBrowser, launchWithPage, openBrowser, overlayState, quitThroughPage, readConfig, takeRefusals, waitFor, waitOverlay,
} from './lib/harness.mjs';

const OFFLINE_MSG = 'Launcher perlu terhubung ke internet untuk memeriksa versi. Periksa koneksi kamu lalu coba lagi.';

let context;
before(async () => (context = await openBrowser()));
after(() => closeBrowser(context));

describe('status overlay', () => {
  test('checking until the first answer, offline on a failed fetch, and the retry button checks again', async (t) => {
    const { page, app, statusHost } = await launchWithPage(t, context, { before: (host) => host.hold() });

    assert.deepEqual(await overlayState(page), {
      shown: true, tone: 'ov-card tone-checking', toneColor: 'rgb(96, 165, 250)', icon: 'spinner',
      label: 'Memeriksa', title: 'Memeriksa pembaruan', msg: 'Mohon tunggu sebentar...', ver: null,
      buttons: [], dl: 'Download Update',
    });
    await assertAccessible(page, 'checking overlay');

    statusHost.fail(503);
    await waitOverlay(page, 'Tidak terhubung');
    assert.deepEqual(await overlayState(page), {
      shown: true, tone: 'ov-card tone-offline', toneColor: 'rgb(245, 158, 11)', icon: 'alert',
      label: 'Tidak terhubung', title: 'Tidak Bisa Memeriksa Pembaruan', msg: OFFLINE_MSG, ver: 'Versi kamu v1.0.5',
      buttons: ['ovRetry', 'ovQuit'], dl: 'Download Update',
    });
    await assertAccessible(page, 'offline overlay');

    // The retry button is the only way out before the 20 s re-check: it calls CheckStatus.
    statusHost.hold();
    const asked = statusHost.requests;
    await page.click('#ovRetry');
    await waitFor(() => statusHost.requests > asked, { what: 'a status request from the retry button' });
    assert.deepEqual(await page.$eval('#ovRetry', (b) => [b.disabled, b.textContent]), [true, 'Memeriksa...']);
    statusHost.serve({});
    await waitOverlay(page, null);
    // The status event may hide the overlay before the retry's own call has answered.
    await waitFor(async () => {
      const [disabled, text] = await page.$eval('#ovRetry', (b) => [b.disabled, b.textContent]);
      return !disabled && text === 'Cek Lagi';
    }, { what: 'the retry button back to "Cek Lagi"' });

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });

  test('each blocking verdict shows its own card, and tabs stay inert until the launcher is usable', async (t) => {
    const { page, app, statusHost } = await launchWithPage(t, context, { launcher: { maintenance: true } });
    const download = `https://127.0.0.1:${statusHost.port}/DalvoLauncher.exe`;
    const cases = [
      {
        launcher: { maintenance: true },
        want: { tone: 'ov-card tone-maintenance', toneColor: 'rgb(245, 158, 11)', icon: 'pause', label: 'Maintenance',
          title: 'Sedang Maintenance', msg: 'Server sedang dalam perbaikan. Silakan kembali beberapa saat lagi.',
          ver: 'Versi kamu v1.0.5', buttons: ['ovRetry', 'ovQuit'] },
      },
      {
        launcher: { enabled: false, maintenance: true, message: '  Kami sedang pindah server.  ', latest_version: '1.0.5' },
        want: { tone: 'ov-card tone-disabled', toneColor: 'rgb(100, 116, 139)', icon: 'blocked', label: 'Dinonaktifkan',
          title: 'Launcher Dinonaktifkan', msg: 'Kami sedang pindah server.',
          ver: 'Versi kamu v1.0.5 · Terbaru v1.0.5', buttons: ['ovRetry', 'ovQuit'] },
      },
      {
        // Only the download button: no retry, no quit, no close.
        launcher: { minimum_version: '1.0.6', latest_version: '1.0.7', download_url: download },
        want: { tone: 'ov-card tone-force', toneColor: 'rgb(239, 68, 68)', icon: 'alert', label: 'Update wajib',
          title: 'Update Wajib', msg: 'Versi launcher kamu sudah tidak didukung. Download versi terbaru untuk melanjutkan.',
          ver: 'Versi kamu v1.0.5 · Terbaru v1.0.7 · Minimum v1.0.6', buttons: ['ovDl'], dl: 'Download Update' },
      },
      {
        // An untrusted address leaves no card button at all.
        launcher: { force_update: true, latest_version: '1.1', download_url: 'http://example.com/DalvoLauncher.exe' },
        want: { label: 'Update wajib', ver: 'Versi kamu v1.0.5 · Terbaru v1.1', buttons: [] },
      },
    ];

    for (const [i, c] of cases.entries()) {
      if (i > 0) {
        statusHost.serve(c.launcher);
        await checkNow(page);
      }
      await waitOverlay(page, c.want.label);
      const seen = await overlayState(page);
      for (const [key, value] of Object.entries(c.want)) assert.deepEqual(seen[key], value, `${c.want.label}: ${key}`);
      await assertAccessible(page, `overlay "${c.want.label}" (case ${i + 1})`);

      // Behind the overlay the tabs do nothing, even when clicked programmatically.
      await page.evaluate(() => {
        document.querySelector('.tab[data-tab="cache"]').click();
        document.getElementById('btnSettings').click();
      });
      assert.equal(await activeView(page), 'view-gate');
    }
    // Release notes are optional: their operation is not offered yet, and nothing shows.
    assert.equal(await page.$eval('#ovNotes', (n) => n.hidden), true);

    statusHost.serve({});
    await checkNow(page);
    await waitOverlay(page, null);
    await page.click('.tab[data-tab="cache"]');
    assert.equal(await activeView(page), 'view-cache');
    await page.click('#btnSettings');
    assert.equal(await activeView(page), 'view-settings');
    await page.click('#btnSettings'); // again: back to the gate view
    assert.equal(await activeView(page), 'view-gate');

    // A later blocking verdict covers the running views again.
    statusHost.serve({ maintenance: true });
    await checkNow(page);
    await waitOverlay(page, 'Maintenance');
    await page.evaluate(() => document.querySelector('.tab[data-tab="mods"]').click());
    assert.equal(await activeView(page), 'view-gate');

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });

  test('an update leaves the launcher usable, with a NEW tag and a popup from the tag or the collapsed logo', async (t) => {
    const { page, app, statusHost } = await launchWithPage(t, context, {
      launcher: { latest_version: '1.0.10', download_url: 'https://github.com/kuldoroleplay/dalvo-launcher/releases' },
    });
    await waitOverlay(page, null);
    assert.deepEqual(await page.$eval('#newTag', (n) => [n.hidden, n.title]),
      [false, 'Versi v1.0.10 tersedia. Klik untuk melihat detail.']);
    await page.click('.tab[data-tab="diag"]');
    assert.equal(await activeView(page), 'view-diag');
    const dotShown = () => page.$eval('#brandUpdateDot', (d) => getComputedStyle(d).display !== 'none');
    assert.equal(await dotShown(), false, 'the dot shows only on the collapsed sidebar');

    await page.click('#newTag');
    await waitOverlay(page, 'Update tersedia');
    assert.deepEqual(await overlayState(page), {
      shown: true, tone: 'ov-card tone-update', toneColor: 'rgb(56, 189, 248)', icon: 'arrow-up', label: 'Update tersedia',
      title: 'Update Tersedia', msg: 'Versi baru launcher sudah tersedia.', ver: 'Versi kamu v1.0.5 · Terbaru v1.0.10',
      buttons: ['ovDl', 'ovClose'], dl: 'Download Update',
    });
    await assertAccessible(page, 'update popup');
    await page.click('#ovClose');
    await waitOverlay(page, null);

    await page.click('#btnSidebarToggle');
    assert.equal(await dotShown(), true);
    await page.click('#brandLogoWrap');
    await waitOverlay(page, 'Update tersedia');
    assert.equal(await page.$eval('#ovClose', (b) => b.textContent), 'Tutup');
    await page.click('#ovClose');
    await waitOverlay(page, null);

    // Without an update the collapsed logo expands the sidebar instead.
    statusHost.serve({});
    await checkNow(page);
    await page.waitForFunction(() => document.getElementById('newTag').hidden);
    await page.click('#brandLogoWrap');
    assert.equal(await page.$eval('#appRoot', (r) => r.classList.contains('sidebar-collapsed')), false);
    assert.equal((await overlayState(page)).shown, false);

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });
});

// The page's own shared state, read through the same module instance the page uses.
function pageState(page) {
  return page.evaluate(async () => {
    const { state } = await import(new URL('js/core.js', document.baseURI).href);
    return { status: state.curStatus?.state ?? null, started: state.started, cfg: state.cfg !== null };
  });
}

// Where each Tab press puts the focus: the element's id and whether it lies behind the overlay.
async function tabStops(page, presses = 14) {
  const stops = [];
  for (let i = 0; i < presses; i++) {
    await page.keyboard.press('Tab');
    stops.push(await page.evaluate(() => {
      const el = document.activeElement;
      return { id: el?.id || el?.tagName, behind: !!el?.closest('#appRoot') };
    }));
  }
  return stops;
}

describe('status overlay and the page behind it', () => {
  test('a status event that arrives before the configuration starts the app only once the page has booted', async (t) => {
    // GetConfig is held until a status event has been rendered: that is the gap.
    let inGap;
    const { page, app } = await launchWithPage(t, context, {
      beforeGoto: (p) => p.route('**/api/call/GetConfig', async (route) => {
        try {
          await p.evaluate(() => window.dalvoHost.App.CheckStatus());
          inGap = await waitFor(async () => {
            const seen = await pageState(p);
            return seen.status && seen;
          }, { what: 'a status event before the configuration' });
        } finally {
          await route.continue();
        }
      }),
    });
    assert.deepEqual(inGap, { status: 'ok', started: false, cfg: false });
    assert.deepEqual(await pageState(page), { status: 'ok', started: true, cfg: true });
    assert.equal((await quitThroughPage(page, app)).code, 0);
  });

  test('release notes that arrive after the verdict changed show only for "update" and "force"', async (t) => {
    const download = 'https://github.com/kuldoroleplay/dalvo-launcher/releases';
    const { page, app, statusHost } = await launchWithPage(t, context, {
      launcher: { latest_version: '1.0.10', download_url: download },
      // The launcher does not offer release notes yet: the page gets one whose answers the test releases.
      beforeGoto: (p) => p.addInitScript(() => {
        const asked = (window.notesAsked = []);
        let host;
        Object.defineProperty(window, 'dalvoHost', {
          configurable: true,
          get: () => host,
          set(v) {
            const GetReleaseNotes = (version) => {
              let resolve;
              const promise = new Promise((r) => (resolve = r));
              asked.push({ version, resolve, promise });
              return promise;
            };
            host = { ...v, App: { ...v.App, GetReleaseNotes } };
          },
        });
      }),
    });
    const notes = () => page.$eval('#ovNotes', (n) => ({ shown: !n.hidden, text: n.textContent }));

    await waitOverlay(page, null);
    await page.click('#newTag');
    await waitOverlay(page, 'Update tersedia');
    await page.waitForFunction(() => window.notesAsked.length === 1);

    // Same latest version, but now a maintenance verdict: the late notes must stay out of its card.
    statusHost.serve({ maintenance: true, latest_version: '1.0.10' });
    await checkNow(page);
    await waitOverlay(page, 'Maintenance');
    // Awaiting the answer after the page did: the page's handler has run when this returns.
    await page.evaluate(async () => {
      const asked = window.notesAsked[0];
      asked.resolve({ ok: true, title: 'Dalvo 1.0.10', body: '- Perbaikan **login**' });
      await asked.promise;
    });
    assert.deepEqual(await notes(), { shown: false, text: '' });

    // Back to "update": the popup shows the kept notes at once, without asking again.
    statusHost.serve({ latest_version: '1.0.10', download_url: download });
    await checkNow(page);
    await waitOverlay(page, null);
    await page.click('#newTag');
    await waitOverlay(page, 'Update tersedia');
    const seen = await notes();
    assert.equal(seen.shown, true);
    assert.match(seen.text, /Dalvo 1\.0\.10[\s\S]*Perbaikan login/);
    await assertAccessible(page, 'update popup with release notes');
    assert.equal(await page.evaluate(() => window.notesAsked.length), 1);

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });

  test('while the overlay is up, the keyboard reaches only its own controls', async (t) => {
    const { page, app, statusHost } = await launchWithPage(t, context, { launcher: { maintenance: true } });
    const cfgBefore = readConfig(app.configPath);
    await waitOverlay(page, 'Maintenance');

    const blocked = await tabStops(page);
    assert.deepEqual(blocked.filter((s) => s.behind), [], 'no Tab stop behind the overlay');
    // The focus cycles through the overlay's buttons (and the document itself between rounds).
    const ids = new Set(blocked.map((s) => s.id).filter((id) => id !== 'BODY'));
    assert.deepEqual(ids, new Set(['ovMin', 'ovWinClose', 'ovRetry', 'ovQuit']));
    // Not even a script can hand the focus to the auto-minimise switch, so no key press can flip it.
    assert.equal(await page.evaluate(() => {
      document.activeElement.blur();
      document.getElementById('chkAutoMin').focus();
      return document.activeElement.id;
    }) === 'chkAutoMin', false);
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#chkAutoMin', (c) => c.checked), true);
    assert.deepEqual(readConfig(app.configPath), cfgBefore);

    statusHost.serve({});
    await checkNow(page);
    await waitOverlay(page, null);
    const usable = await tabStops(page, 30);
    assert.ok(usable.some((s) => s.id === 'chkAutoMin'), 'the page is reachable again once the overlay is gone');

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });
});

describe('announcement bar', () => {
  test('shows the announcement as text, stays dismissed for the same text, returns for a new one or a reload', async (t) => {
    const text = 'Server restart jam <b>22.00</b> WIB';
    const { page, app, statusHost } = await launchWithPage(t, context, { launcher: { announcement: `  ${text}  ` } });
    const bar = () => page.$eval('#announceBar', (b) => ({
      shown: !b.hidden, text: b.querySelector('#announceText').textContent,
      markup: b.querySelector('#announceText').children.length,
    }));
    assert.deepEqual(await bar(), { shown: true, text, markup: 0 });
    await assertAccessible(page, 'announcement bar');

    await page.click('#btnAnnounceClose');
    assert.equal((await bar()).shown, false);
    // The same text on the next check (the NEW tag shows the check has arrived) stays hidden.
    statusHost.serve({ announcement: text, latest_version: '1.0.9' });
    await checkNow(page);
    await page.waitForFunction(() => !document.getElementById('newTag').hidden);
    assert.equal((await bar()).shown, false);

    statusHost.serve({ announcement: 'Event mingguan dimulai!' });
    await checkNow(page);
    await page.waitForFunction(() => !document.getElementById('announceBar').hidden);
    assert.equal((await bar()).text, 'Event mingguan dimulai!');

    await page.click('#btnAnnounceClose');
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.deepEqual(await bar(), { shown: true, text: 'Event mingguan dimulai!', markup: 0 });

    statusHost.serve({});
    await checkNow(page);
    await page.waitForFunction(() => document.getElementById('announceBar').hidden);

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });
});

describe('content policy', () => {
  test('the page runs only its own scripts, and the web font still turns on once loaded', async (t) => {
    const { page, app } = await launchWithPage(t, context, {
      beforeGoto: (p) => p.route('https://fonts.googleapis.com/**', (route) => route.fulfill({
        status: 200, contentType: 'text/css', body: "@font-face{font-family:'Poppins';src:local('Poppins')}",
      })),
    });
    // A script slipped into the page as markup does not run.
    const ran = await page.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.slippedIn = 1';
      document.head.append(s);
      return window.slippedIn ?? null;
    });
    assert.equal(ran, null);
    const refused = await waitFor(() => takeRefusals(context).join('\n'), { what: 'the refusal in the console' });
    assert.match(refused, /script-src 'self'/);
    await page.waitForFunction(() => document.getElementById('webFont').media === 'all');

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });
});
