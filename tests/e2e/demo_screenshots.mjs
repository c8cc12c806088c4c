// One screenshot per tab of the demo (gate, cache, mods, diag, settings) at
// 1140 × 705, into docs/screenshots/demo-<tab>.png: `dalvo-demo --browser`
// with a throw-away home, the cache caught mid-download.
// Chromium accepts the demo's own certificate so the Discord icons show.
// Usage: node demo_screenshots.mjs [output folder]
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

import { startDemo } from './lib/demo.mjs';
import { E2E_DIR, closeBrowser, openBrowser, waitFor } from './lib/harness.mjs';

const out = resolve(process.argv[2] ?? join(E2E_DIR, '..', '..', 'docs', 'screenshots'));
mkdirSync(out, { recursive: true });

const home = mkdtempSync(join(tmpdir(), 'dalvo-demo-home-'));
const demo = await startDemo({ home, env: { DALVO_DEMO_CACHE_MB: '300', DALVO_DEMO_CACHE_KBPS: '4096' } });
const context = await openBrowser({ fonts: true, extraArgs: ['--ignore-certificate-errors'] });
const text = (page, id) => page.$eval('#' + id, (el) => el.textContent);
try {
  const page = await context.newPage();
  await page.goto(demo.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => document.fonts.ready);
  const settle = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
  const shot = async (name) => {
    await page.mouse.move(1100, 690);
    await settle();
    const file = join(out, `demo-${name}.png`);
    await page.screenshot({ path: file });
    console.log(file);
  };

  // The gates mid-test: the first measured, the others waiting; figures and chart in.
  await page.waitForFunction(() => document.querySelectorAll('#gate-main .gate-bars .bar').length >= 12, null, { timeout: 60000 });
  await page.waitForFunction(() => document.querySelector('#chart .chart-line') && document.querySelectorAll('.discord-card.ok').length === 2);
  await page.waitForFunction(() => [...document.querySelectorAll('.discord-icon')].every((i) => i.tagName !== 'IMG' || i.complete));
  await shot('gate');

  await page.click('.tab[data-tab="cache"]');
  await waitFor(async () => (await text(page, 'cacheVer')).startsWith('versi '), { what: 'the probed version' });
  await page.click('#btnDl');
  await waitFor(async () => parseFloat(await text(page, 'dlPct')) > 12, { what: 'progress', timeout: 60000 });
  await shot('cache');
  await page.click('#btnPause');

  await page.click('.tab[data-tab="mods"]');
  await waitFor(async () => (await page.$$('#modsBody tr')).length === 3, { what: 'the mods' });
  await shot('mods');

  await page.click('.tab[data-tab="diag"]');
  await waitFor(async () => (await text(page, 'diagMsg')).startsWith('Selesai diperiksa pada '), { what: 'diagnostics', timeout: 30000 });
  await shot('diag');

  await page.click('#btnSettings');
  await waitFor(() => page.evaluate(() => document.querySelectorAll('#bindBody tr').length === 4), { what: 'the bindings' });
  await page.evaluate(() => document.getElementById('view-settings').scrollTo(0, 0));
  await shot('settings');

  await page.evaluate(() => window.dalvoHost.App.Quit()).catch(() => {});
  await demo.exited;
} finally {
  await demo.stop().catch(() => {});
  await closeBrowser(context);
  rmSync(home, { recursive: true, force: true });
}
