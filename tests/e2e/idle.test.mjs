// A hidden page costs nothing: animations wait while the page is hidden and
// go on when it shows again, the banner stops, and periodic refreshes skip
// their turns while hidden and catch up once on showing.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { every, runMissed } from '../../frontend/js/idle.js';
import { FRONTEND_DIR, closeBrowser, openBrowser, cleanup } from './lib/harness.mjs';

const PAGE = pathToFileURL(join(FRONTEND_DIR, 'index.html')).href;

describe('refreshes while hidden', () => {
  test('turns are skipped while hidden; showing runs one missed refresh at once, and only one', () => {
    let hidden = false, calls = 0, tick = null, cleared = false;
    const clock = { setInterval: (fn) => (tick = fn), clearInterval: () => (cleared = true) };
    const stop = every(15000, () => { calls++; }, { hidden: () => hidden, clock });

    tick();
    assert.equal(calls, 1);
    runMissed();
    assert.equal(calls, 1, 'nothing was missed');
    hidden = true;
    tick();
    tick();
    assert.equal(calls, 1, 'ran while hidden');
    hidden = false;
    runMissed();
    runMissed();
    assert.equal(calls, 2);

    stop();
    assert.ok(cleared);
    hidden = true;
    tick();
    hidden = false;
    runMissed();
    assert.equal(calls, 2, 'a stopped refresh ran');
  });

  test('a failing refresh, thrown or rejected, keeps its schedule', async () => {
    let calls = 0, tick = null;
    const clock = { setInterval: (fn) => (tick = fn), clearInterval: () => {} };
    const stops = [
      every(1, () => { calls++; throw new Error('x'); }, { hidden: () => false, clock }),
      every(1, () => { calls++; return Promise.reject(new Error('y')); }, { hidden: () => false, clock }),
    ];
    tick();
    tick();
    await new Promise((r) => setImmediate(r));
    assert.equal(calls, 2);
    for (const stop of stops) stop();
  });
});

describe('animations while hidden', () => {
  let context;
  before(async () => (context = await openBrowser({ extraArgs: ['--allow-file-access-from-files'] })));
  after(() => closeBrowser(context));

  // The page as the window shows it, minus the window: Chromium's own tab
  // stays visible, so the test tells the page its visibility itself.
  async function setVisibility(page, state) {
    await page.evaluate((s) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => s === 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
  }

  // Once pending pauses and plays have taken effect.
  const looks = (page) => page.evaluate(async () => {
    const all = document.getAnimations();
    await Promise.all(all.map((a) => a.ready));
    return {
      running: all.filter((a) => a.playState === 'running').length,
      paused: all.filter((a) => a.playState === 'paused').length,
      banner: getComputedStyle(document.querySelector('.hero-banner')).visibility,
      time: all.map((a) => a.currentTime),
    };
  });

  test('pause when the page is hidden, resume where they were when it shows', async (t) => {
    const page = await context.newPage();
    cleanup(t, () => page.close());
    await page.goto(PAGE);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    // Let the entry transitions end: only the endless pulses remain.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity));

    const shown = await looks(page);
    assert.ok(shown.running > 0, 'the dashboard has no pulse to test with');
    assert.equal(shown.paused, 0);
    assert.equal(shown.banner, 'visible');

    await setVisibility(page, 'hidden');
    const hidden = await looks(page);
    assert.deepEqual([hidden.running, hidden.paused, hidden.banner], [0, shown.running, 'hidden']);
    await page.waitForTimeout(300);
    assert.deepEqual((await looks(page)).time, hidden.time, 'a paused animation moved on');

    await setVisibility(page, 'visible');
    const back = await looks(page);
    assert.deepEqual([back.running, back.paused, back.banner], [shown.running, 0, 'visible']);
    await page.waitForTimeout(300);
    const later = await looks(page);
    assert.ok(later.time.every((v, i) => v > hidden.time[i]), 'the pulses did not go on');
  });

  test('with reduced motion no animation runs on and the banner holds still', async (t) => {
    const page = await context.newPage();
    cleanup(t, () => page.close());
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.goto(PAGE);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    await page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: 2000 });
    await page.waitForFunction(() => document.querySelector('.hero-banner').src.startsWith('data:image/png'), null,
      { timeout: 2000 });
  });
});
