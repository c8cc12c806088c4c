// One screenshot per theme of the real launcher (status "ok", an
// announcement showing) at 1140 × 705, into docs/screenshots/<theme>.png.
// Poppins is served from the local @fontsource copy, as the web font
// service would; nothing leaves loopback.
// Usage: node screenshots.mjs [output folder]
import { mkdirSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { E2E_DIR, closeBrowser, launchWithPage, openBrowser, quitThroughPage } from './lib/harness.mjs';

const THEMES = ['blue', 'crimson', 'emerald', 'violet'];
const out = resolve(process.argv[2] ?? join(E2E_DIR, '..', '..', 'docs', 'screenshots'));
mkdirSync(out, { recursive: true });

const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const context = await openBrowser({ fonts: true });
try {
  const { page, app } = await launchWithPage(t, context, {
    launcher: { announcement: 'Server restart terjadwal jam 22.00 WIB. Simpan progres kamu sebelum itu.' },
  });
  await page.evaluate(() => document.fonts.ready);
  for (const theme of THEMES) {
    await page.click('#btnSettings');
    await page.click(`#themePicker [data-theme="${theme}"]`);
    await page.click('.tab[data-tab="gate"]');
    await page.mouse.move(700, 600);
    // Let the view's fade-in finish.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity));
    const file = join(out, `${theme}.png`);
    await page.screenshot({ path: file });
    console.log(file);
  }
  await quitThroughPage(page, app);
} finally {
  for (const fn of cleanups.reverse()) await fn();
  await closeBrowser(context);
}
