// The gate dashboard: its pure rules under node, then the real launcher with
// fake game servers, statistics site and Discord API on loopback, in
// headless Chromium.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { barFor, pickBest } from '../../frontend/js/gate.js';
import { axisTimes, chartPath } from '../../frontend/js/gate/chart.js';
import { CommunityHost, GameServer, gateWorld, history } from './lib/gate_hosts.mjs';
import { StatusHost, closeBrowser, openBrowser, startLauncher, tempDir, waitFor, cleanup } from './lib/harness.mjs';

describe('dashboard rules', () => {
  test('best gate: lowest score, first on a tie, never a failed gate', () => {
    const gates = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    const r = (avg, extra = {}) => ({ ok: true, loss: 0, level: 3, avg, jitter: 0, ...extra });
    assert.equal(pickBest(gates, { a: r(20), b: r(20), c: r(30) }).id, 'a');
    assert.equal(pickBest(gates, { a: r(20, { loss: 1 }), b: r(90), c: r(30) }).id, 'c');
    assert.equal(pickBest(gates, { a: r(5, { ok: false }), b: r(40) }).id, 'b');
    assert.equal(pickBest(gates, { a: r(5, { ok: false }) }), null);
    assert.equal(pickBest(gates, {}), null);
  });

  test('bars: clamped heights and colours', () => {
    assert.deepEqual(barFor(0, false), { cls: 'bar good', height: 16 });
    assert.deepEqual(barFor(75, false), { cls: 'bar warn', height: 50 });
    assert.deepEqual(barFor(150, false), { cls: 'bar bad', height: 100 });
    assert.deepEqual(barFor(400, false), { cls: 'bar bad', height: 100 });
    assert.deepEqual(barFor(-1, false), { cls: 'bar bad faint', height: 100 });
    assert.deepEqual(barFor(10, true), { cls: 'bar bad faint', height: 100 });
  });

  test('chart: scale and curve through first and last point', () => {
    const flat = chartPath([{ t: 0, n: 0 }, { t: 10, n: 0 }, { t: 20, n: 0 }]);
    assert.equal(flat.max, 1.08);
    assert.match(flat.d, /^M0,100 Q300,100 450,100 L600,100$/);
    const { d, last } = chartPath([{ t: 0, n: 50 }, { t: 1, n: 100 }]);
    assert.equal(d, 'M0,55.56 L600,11.11');
    assert.deepEqual(last.map((v) => Number(v.toFixed(2))), [600, 11.11]);
  });

  test('axis: local hours that are multiples of 4', () => {
    const t0 = new Date(2026, 11, 15, 13, 20).getTime();
    const t1 = new Date(2026, 11, 16, 13, 20).getTime();
    const hours = axisTimes(t0, t1).map((t) => new Date(t).getHours());
    assert.deepEqual(hours, [16, 20, 0, 4, 8, 12]);
    assert.deepEqual(axisTimes(new Date(2026, 0, 1, 4).getTime(), new Date(2026, 0, 1, 8).getTime()).length, 2);
  });
});

describe('dashboard against the real launcher', () => {
  let context;
  before(async () => {
    context = await openBrowser();
  });
  after(() => closeBrowser(context));

  // A launcher whose gates, statistics site and Discord API are on loopback.
  async function dashboard(t, { gates, discords = [], server }) {
    const dir = tempDir(t);
    const status = await new StatusHost(dir).start();
    cleanup(t, () => status.close());
    status.serve({});
    const community = await new CommunityHost(status.tls, {
      server,
      invites: {
        kuldorp: { approximate_member_count: 5400, approximate_presence_count: 870, guild: { id: '11', icon: null } },
      },
    }).start();
    cleanup(t, () => community.close());
    const world = gateWorld(dir, { gates, discords, community });
    const app = await startLauncher({ statusHost: status, configHome: world.configHome, runtimeDir: mkdtempSync(join(dir, 'run-')), env: world.env });
    cleanup(t, () => app.stop());
    const page = await context.newPage();
    cleanup(t, () => page.close().catch(() => {}));
    await page.goto(app.url);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    return { page, world, community };
  }

  const serverDoc = { players: 187, avgPlayers: 120, maxPlayers: 1234, minPlayers: 30, rank: 42, playerCounts: history(), resources: [] };

  test('three gates: cards, queue, live test and outside text shown as text', async (t) => {
    const servers = await Promise.all([1, 2, 3].map(() => new GameServer({ clients: 12, sv_maxclients: '64', hostname: '^1Kuldo' }).start()));
    cleanup(t, () => Promise.all(servers.map((s) => s.close())));
    const { page } = await dashboard(t, {
      gates: servers.map((s, i) => ({ id: ['main', 'alt', 'inter'][i], name: i === 0 ? '<b>Utama</b>' : 'Gate ' + i, host: '127.0.0.1', port: s.port })),
      discords: [{ name: '<img src=x onerror="window.pwned=1">Kuldo', url: 'https://discord.gg/kuldorp' }],
      server: serverDoc,
    });
    const grid = await page.evaluate(() => {
      const g = document.getElementById('gateGrid');
      return { count: g.dataset.count, columns: getComputedStyle(g).gridTemplateColumns.split(' ').length, ids: [...g.children].map((c) => c.id) };
    });
    assert.deepEqual(grid, { count: '3', columns: 3, ids: ['gate-main', 'gate-alt', 'gate-inter'] });
    // The first gate is measured while the others wait in the queue.
    await page.waitForFunction(() => document.querySelector('#gate-main .gate-tag').textContent === 'LIVE TEST');
    assert.equal(await page.textContent('#gate-alt .gate-tag'), 'ANTRE');
    assert.equal(await page.textContent('#gate-alt .gate-rating'), 'Antre...');
    assert.equal(await page.isDisabled('#btnTestAll'), true);
    await page.waitForFunction(() => document.querySelectorAll('#gate-main .gate-bars .bar').length >= 2);
    assert.match(await page.textContent('#gate-main .gate-rating'), /^Mengukur \d+\/30$/);
    assert.match(await page.textContent('#gate-main .fig-lat .fig-val'), /^\d+ms$/);

    assert.equal(await page.textContent('#gate-main .gate-name'), '<b>Utama</b>');
    assert.equal(await page.locator('#gate-main .gate-name b').count(), 0);
    await page.waitForFunction(() => document.querySelectorAll('.discord-card').length === 1);
    assert.equal(await page.textContent('.discord-name'), '<img src=x onerror="window.pwned=1">Kuldo');
    assert.equal(await page.textContent('.discord-line'), '870 online · 5.400 member');
    assert.equal(await page.locator('#discordList img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned ?? null), null);

    // The pill and the chart from the fake statistics site.
    await page.waitForFunction(() => document.getElementById('playersText').textContent === '12 / 64 online');
    await page.waitForFunction(() => document.querySelector('#chart .chart-line'));
    assert.equal(await page.textContent('#peakText'), 'Peak 1.234');
    assert.equal(await page.textContent('#rankText'), 'Rank #42');
    assert.equal(await page.textContent('#chartFigures'), 'Peak 1.234 · Rata-rata 120 · Terendah 30 · Rank global #42');
    const axis = await page.$$eval('#chartAxis .axis-label', (ls) => ls.map((l) => l.textContent));
    assert.ok(axis.length >= 6 && axis.every((l) => /^([01]\d|2[0-3]):00$/.test(l) && Number(l.slice(0, 2)) % 4 === 0), axis.join());
    const box = await page.locator('#chartBox').boundingBox();
    await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
    assert.match(await page.textContent('#chartTip'), /^\d\d:\d\d · \d+ pemain$/);
    await page.mouse.move(box.x + box.width / 2, box.y + box.height + 60);
    assert.equal(await page.isHidden('#chartTip'), true);
    // A theme change redraws the line in the theme's colour.
    await page.evaluate(() => document.querySelector('#themePicker [data-theme="crimson"]').click());
    assert.equal(await page.getAttribute('#chart .chart-line', 'stroke'), '#f87171');
  });

  test('one gate: full test, best gate, Quick Connect with the companion prefix', async (t) => {
    const server = await new GameServer({ clients: 3, sv_maxclients: '32', hostname: 'solo' }).start();
    cleanup(t, () => server.close());
    const { page, world } = await dashboard(t, {
      gates: [{ id: 'solo', name: 'Solo', host: '127.0.0.1', port: server.port }],
      server: serverDoc,
    });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('gateGrid')).gridTemplateColumns.split(' ').length), 1);
    assert.equal(await page.isHidden('#btnQuick'), true);
    await page.waitForFunction(() => document.querySelector('#gate-solo .gate-tag').textContent === 'SELESAI', null, { timeout: 60000 });
    assert.equal(await page.locator('#gate-solo .gate-bars .bar').count(), 30);
    assert.equal(await page.textContent('#gate-solo .fig-loss .fig-val'), '0%');
    assert.equal(await page.textContent('#testAllText'), 'Cek Jaringan Lagi');
    assert.equal(await page.isHidden('#gate-solo .gate-best'), false);
    assert.match(await page.textContent('#quickText'), /^Quick: Solo \(\d+ms\)$/);

    await page.click('#btnQuick');
    await waitFor(() => world.opened(), { what: 'the link handed to xdg-open' });
    assert.equal(world.opened(), `fivem://connect/127.0.0.1:${server.port}\n`);
    await page.waitForFunction(() => document.getElementById('gateStatus').textContent.includes('Membuka'));
    assert.equal(await page.textContent('#gateStatus'), '[Info: Steam & Discord belum aktif] Membuka FiveM & connecting ke Solo...');
    const alerts = await page.$$eval('.proc-pills .proc.alert', (ps) => ps.map((p) => p.textContent.trim()));
    assert.deepEqual(alerts, ['Steam', 'Discord']);
    if (process.env.DALVO_GATE_SCREENSHOT) await page.screenshot({ path: process.env.DALVO_GATE_SCREENSHOT });
  });
});
