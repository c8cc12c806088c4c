// A hidden page costs nothing: animations wait while the page is hidden and
// go on when it shows again, the banner stops, and periodic refreshes skip
// their turns while hidden and catch up once on showing.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';

import { every, runMissed } from '../../frontend/js/idle.js';
import { FRONTEND_DIR, closeBrowser, openBrowser, cleanup, stepsSeen } from './lib/harness.mjs';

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

  // A fresh page of its own for test t, once the page says it is ready.
  async function openPage(t, { reducedMotion } = {}) {
    const page = await context.newPage();
    cleanup(t, () => page.close());
    if (reducedMotion) await page.emulateMedia({ reducedMotion });
    await page.goto(PAGE);
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    return page;
  }

  // The page as the window shows it, minus the window: Chromium's own tab
  // stays visible, so the test tells the page its visibility itself.
  async function setVisibility(page, state) {
    await page.evaluate((s) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => s });
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => s === 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
  }

  // The endless animations' clocks, once pending pauses and plays have taken effect.
  const times = (page, within = 'body') => page.evaluate(async (within) => {
    const all = document.getAnimations()
      .filter((a) => a.effect.getTiming().iterations === Infinity && a.effect.target.closest(within));
    await Promise.all(all.map((a) => a.ready));
    return all.map((a) => a.currentTime);
  }, within);
  const banner = (page) => page.evaluate(() => getComputedStyle(document.querySelector('.hero-banner')).visibility);

  test('pulses step together a few times a second, stand still while hidden and go on from there', async (t) => {
    const page = await openPage(t);
    // Let the entry transitions end: only the endless pulses remain.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity));

    const start = await times(page);
    assert.ok(start.length > 0, 'the dashboard has no pulse to test with');
    assert.equal(await banner(page), 'visible');
    // 60 frames a second would show about 60 times; steps of 80 ms about 12.
    const steps = await stepsSeen(page, 1000, 'pulse');
    assert.ok(steps >= 6 && steps <= 16, `the pulse took ${steps} steps in a second`);

    await setVisibility(page, 'hidden');
    const hidden = await times(page);
    assert.equal(await banner(page), 'hidden');
    await page.waitForTimeout(300);
    assert.deepEqual(await times(page), hidden, 'an animation moved on while hidden');

    await setVisibility(page, 'visible');
    assert.equal(await banner(page), 'visible');
    await page.waitForTimeout(300);
    const later = await times(page);
    assert.ok(later.every((v, i) => v > hidden[i]), 'the pulses did not go on');
    assert.ok(later.every((v, i) => v - hidden[i] < 1000), 'the pulses jumped over the hidden time');
  });

  test('a spinner turns in steps with the pulses, not at every frame', async (t) => {
    const page = await openPage(t);
    await page.evaluate(() => document.getElementById('btnTestAll').classList.add('spinning'));
    await page.waitForFunction(() => document.getAnimations().some((a) => a.animationName === 'spin'));
    await page.waitForTimeout(300);
    const steps = await stepsSeen(page, 1000, 'spin');
    assert.ok(steps >= 6 && steps <= 16, `the spinner took ${steps} steps in a second`);
  });

  test('under the blocking overlay the stage stands still', async (t) => {
    const page = await openPage(t);
    await page.waitForFunction(() => document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity));
    await page.evaluate(() => (document.getElementById('ov').hidden = false));
    const covered = await times(page, '.app');
    assert.ok(covered.length > 0);
    await page.waitForTimeout(300);
    assert.deepEqual(await times(page, '.app'), covered);
  });

  test('with reduced motion no animation runs on and the banner holds still', async (t) => {
    const page = await openPage(t, { reducedMotion: 'reduce' });
    await page.waitForFunction(() => document.getAnimations().length === 0, null, { timeout: 2000 });
    await page.waitForFunction(() => document.querySelector('.hero-banner').src.startsWith('data:image/png'), null,
      { timeout: 2000 });
  });
});
