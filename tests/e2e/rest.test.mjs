// The page at rest, against the real launcher: twenty seconds after the window
// has lost the focus with no pointer over it, the endless decorations stop and
// the banner holds its first frame; motion that shows work goes on, and the
// focus or the pointer coming back starts everything again. The page's clock
// is Playwright's, so the twenty seconds pass at once.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { checkNow, closeBrowser, launchWithPage, openBrowser, quitThroughPage, stepsSeen, tempDir } from './lib/harness.mjs';

// Playwright's clock is the context's: every page of this file runs on it.
let context;
before(async () => {
  context = await openBrowser();
  await context.clock.install();
});
after(() => closeBrowser(context));

const REST_MS = 20000;

// A launcher with the given gates (its own gates are outside hosts), whose
// status host first answers with launcher, and a page on it.
async function launch(t, gates, launcher = {}) {
  const configHome = join(tempDir(t), 'config');
  mkdirSync(join(configHome, 'VodedErarerez'), { recursive: true });
  writeFileSync(join(configHome, 'VodedErarerez', 'config.json'), JSON.stringify({ gates }));
  return launchWithPage(t, context, { launcher, configHome });
}

// A loopback port where nothing listens: a gate there is measured for the
// whole test of 30 one-second cycles, and every one fails.
async function closedPort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// The endless animations: what runs each, and whether it moved on since the
// last look (null for one not seen then), once pending pauses and plays have
// taken effect.
const endless = (page) => page.evaluate(async () => {
  const all = document.getAnimations().filter((a) => a.effect.getTiming().iterations === Infinity);
  await Promise.all(all.map((a) => a.ready));
  const last = window.lastLook ?? new Map();
  window.lastLook = new Map(all.map((a) => [a, a.currentTime]));
  return all.map((a) => ({
    who: `${a.animationName} ${a.effect.target.className.baseVal ?? a.effect.target.className}${a.effect.pseudoElement ?? ''}`,
    moved: last.has(a) ? a.currentTime > last.get(a) : null,
  }));
});

// Motion that shows work: spinners and the tag of a running gate test.
const isWork = (who) => who.startsWith('spin ') || /^pulse gate-tag live\b/.test(who);
const kinds = (list) => [...new Set(list)].sort();

// The kinds of endless animation on the page, and those of them that stood
// still over 300 ms.
async function moving(page) {
  await endless(page);
  await page.waitForTimeout(300);
  const seen = await endless(page);
  return { all: kinds(seen.map((a) => a.who)), stood: kinds(seen.filter((a) => a.moved === false).map((a) => a.who)) };
}

const resting = (page) => page.evaluate(() => document.documentElement.classList.contains('page-resting'));
const bannerSrc = (page) => page.$eval('.hero-banner', (img) => img.getAttribute('src'));
const fire = (page, type) => page.evaluate((type) => {
  if (type.startsWith('pointer')) document.documentElement.dispatchEvent(new PointerEvent(type));
  else window.dispatchEvent(new Event(type));
}, type);

describe('rest while nobody is at the window', () => {
  test('decorations and banner rest after the focus leaves, a running gate test keeps moving, focus brings them back', async (t) => {
    const { page, app } = await launch(t, [{ id: 'main', name: 'Main Gate', host: '127.0.0.1', port: await closedPort() }]);
    // The first test of the gates starts with the dashboard; let the entry
    // transitions end: only the endless animations remain.
    await page.waitForSelector('.gate-tag.live');
    await page.waitForFunction(() => document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity));

    const present = await moving(page);
    const ambient = present.all.filter((who) => !isWork(who));
    assert.ok(ambient.some((w) => w.startsWith('pulse ')) && ambient.some((w) => w.startsWith('gate-sweep ')),
      `no pulse or sweep on the dashboard: ${present.all}`);
    assert.ok(present.all.some((w) => w.startsWith('spin ')) && present.all.some((w) => w.startsWith('pulse gate-tag')),
      `the running test shows no spinner or tag: ${present.all}`);
    assert.deepEqual(present.stood, []);
    assert.equal(await bannerSrc(page), 'banner.gif');

    await fire(page, 'blur');
    await page.clock.fastForward(REST_MS - 1000);
    assert.equal(await resting(page), false, 'rested before the delay was over');
    const early = await moving(page);
    assert.deepEqual(early.stood, []);
    assert.deepEqual(ambient.filter((w) => !early.all.includes(w)), []);

    await page.clock.fastForward(2000);
    assert.equal(await resting(page), true);
    const atRest = await moving(page);
    assert.deepEqual(atRest.all, present.all.filter(isWork), 'decorations still listed at rest');
    assert.deepEqual(atRest.stood, [], 'the running test stood still at rest');

    assert.match(await bannerSrc(page), /^data:image\/png/);

    // The still banner is the GIF's first frame: the same pixels as a fresh
    // decoding of the file.
    const diff = await page.evaluate(async () => {
      const pixels = (src) => {
        const c = document.createElement('canvas');
        c.width = src.naturalWidth ?? src.width;
        c.height = src.naturalHeight ?? src.height;
        const g = c.getContext('2d', { willReadFrequently: true });
        g.drawImage(src, 0, 0);
        return g.getImageData(0, 0, c.width, c.height).data;
      };
      const first = pixels(await createImageBitmap(await (await fetch('banner.gif')).blob()));
      const img = document.querySelector('.hero-banner');
      await img.decode();
      const still = pixels(img);
      if (first.length !== still.length) return Infinity;
      let sum = 0;
      for (let i = 0; i < first.length; i++) sum += Math.abs(first[i] - still[i]);
      return sum / first.length;
    });
    assert.ok(diff < 1, `the still banner differs from the first frame by ${diff} a channel`);

    await fire(page, 'focus');
    assert.equal(await resting(page), false);
    assert.equal(await bannerSrc(page), 'banner.gif');
    const back = await moving(page);
    assert.deepEqual(ambient.filter((w) => !back.all.includes(w)), [], 'decorations missing after the focus came back');
    assert.deepEqual(back.stood, []);

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });

  test('a pointer over the window keeps it awake without the focus; at rest, work that starts moves in steps', async (t) => {
    // Held back by maintenance at first: nothing runs behind the overlay.
    const { page, app, statusHost } = await launch(t, [{ id: 'main', name: 'Main Gate', host: '127.0.0.1', port: await closedPort() }],
      { maintenance: true });

    await fire(page, 'pointerenter');
    await fire(page, 'blur');
    await page.clock.fastForward(REST_MS * 2);
    assert.equal(await resting(page), false, 'rested under the pointer');

    await fire(page, 'pointerleave');
    await page.clock.fastForward(REST_MS - 1000);
    assert.equal(await resting(page), false, 'rested before the delay was over');
    await page.clock.fastForward(2000);
    assert.equal(await resting(page), true);
    // The decorations rest; the stage's spinner (a test waiting to run)
    // stands under the overlay. Once it is gone nothing endless is left.
    assert.deepEqual(await moving(page), { all: ['spin ico'], stood: ['spin ico'] });
    await page.$eval('#btnTestAll', (b) => b.classList.remove('spinning'));
    assert.deepEqual(await moving(page), { all: [], stood: [] });

    // Let in: the first test of the gates starts, at rest. Its spinner turns
    // in steps as while someone is there, not at every frame.
    statusHost.serve({});
    await checkNow(page);
    await page.waitForSelector('#btnTestAll.spinning');
    const steps = await stepsSeen(page, 1000, 'spin');
    assert.ok(steps >= 6 && steps <= 16, `the spinner took ${steps} steps in a second`);
    assert.equal(await resting(page), true);

    await fire(page, 'pointerenter');
    assert.equal(await resting(page), false);
    assert.equal(await bannerSrc(page), 'banner.gif');

    assert.equal((await quitThroughPage(page, app)).code, 0);
  });
});
