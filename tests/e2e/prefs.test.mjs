// UI preferences: the theme, the sidebar and auto-minimise reach config.json
// through SaveUIPrefs, survive a restart, and boot from config.json first and
// the page's local storage second.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { closeBrowser, launchWithPage, openBrowser, quitThroughPage, readConfig, tempDir, waitFor } from './lib/harness.mjs';

let context;
before(async () => (context = await openBrowser()));
after(() => closeBrowser(context));

// What the page shows of the three preferences.
function prefsOnPage(page) {
  return page.evaluate(() => {
    const toggle = document.getElementById('btnSidebarToggle');
    return {
      theme: document.documentElement.getAttribute('data-theme'),
      chips: [...document.querySelectorAll('#themePicker .active')].map((c) => c.dataset.theme),
      collapsed: document.getElementById('appRoot').classList.contains('sidebar-collapsed'),
      expanded: toggle.getAttribute('aria-expanded'),
      tooltip: toggle.title,
      autoMin: document.getElementById('chkAutoMin').checked,
    };
  });
}

describe('UI preferences', () => {
  test('a theme click, the sidebar toggle and auto-minimise reach config.json and survive a restart', async (t) => {
    const configHome = join(tempDir(t), 'config');
    const first = await launchWithPage(t, context, { configHome });
    let { page } = first;
    const cfg = () => readConfig(first.app.configPath) ?? {};

    await page.click('#btnSettings');
    await page.click('#themePicker [data-theme="emerald"]');
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'emerald');
    await waitFor(() => cfg().theme === 'emerald', { what: 'theme in config.json' });

    await page.keyboard.press('Control+b');
    await waitFor(() => cfg().sidebarCollapsed === true, { what: 'sidebarCollapsed in config.json' });

    // Ctrl+B while typing in a field is the field's: no toggle.
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'probeField';
      document.getElementById('view-settings').append(field);
    });
    await page.focus('#probeField');
    await page.keyboard.press('Control+b');
    assert.equal((await prefsOnPage(page)).collapsed, true);

    await page.click('.tab[data-tab="gate"]');
    await page.click('label.switch');
    await waitFor(() => cfg().autoMin === false, { what: 'autoMin false in config.json' });
    assert.equal(cfg().theme, 'emerald');
    assert.equal((await quitThroughPage(page, first.app)).code, 0);

    const second = await launchWithPage(t, context, { configHome });
    ({ page } = second);
    assert.deepEqual(await prefsOnPage(page), {
      theme: 'emerald', chips: ['emerald'], collapsed: true, expanded: 'false',
      tooltip: 'Besarkan Sidebar (Ctrl+B)', autoMin: false,
    });

    await page.click('#btnSidebarToggle');
    assert.deepEqual((await prefsOnPage(page)).tooltip, 'Kecilkan Sidebar (Ctrl+B)');
    await waitFor(() => readConfig(first.app.configPath).sidebarCollapsed === undefined, { what: 'an expanded sidebar in config.json' });
    assert.equal((await quitThroughPage(page, second.app)).code, 0);
  });

  const cases = [
    {
      what: 'config.json wins over local storage',
      config: { theme: 'crimson', sidebarCollapsed: true, autoMin: false },
      local: { 'dalvo.theme': 'violet', 'dalvo.sidebarCollapsed': '0', 'dalvo.autoMinOnConnect': '1' },
      want: { theme: 'crimson', collapsed: true, autoMin: false },
    },
    {
      what: 'local storage fills what config.json lacks',
      config: {},
      local: { 'dalvo.theme': 'violet', 'dalvo.sidebarCollapsed': '1', 'dalvo.autoMinOnConnect': '0' },
      want: { theme: 'violet', collapsed: true, autoMin: false },
    },
    {
      what: 'with neither: blue, expanded, auto-minimise on',
      config: {},
      local: {},
      want: { theme: null, collapsed: false, autoMin: true },
    },
    {
      what: 'a stale theme name shows blue',
      config: { theme: 'red' },
      local: { 'dalvo.autoMinOnConnect': 'ya' },
      want: { theme: null, collapsed: false, autoMin: false },
    },
  ];
  test('an unreadable config.json is kept as config.json.bad and the page says so once', async (t) => {
    const configHome = join(tempDir(t), 'config');
    mkdirSync(join(configHome, 'VodedErarerez'), { recursive: true });
    const path = join(configHome, 'VodedErarerez', 'config.json');
    // One hand-edited value of the wrong type; the rest is the player's.
    const edited = JSON.stringify({ gates: [{ id: 'home', name: 'Home', host: 'h.example', port: '30120' }], keptNick: 'Budi', theme: 'violet' }, null, 2);
    writeFileSync(path, edited);
    const first = await launchWithPage(t, context, { configHome });
    const { page } = first;
    const notice = `config.json tidak bisa dibaca (isinya rusak atau ada nilai yang salah), jadi pengaturan bawaan yang dipakai. Isi lamanya disimpan di ${path}.bad.`;
    const line = () => page.evaluate(() => ({ text: document.getElementById('gateStatus').textContent, tone: document.getElementById('gateStatus').className }));
    assert.deepEqual(await line(), { text: notice, tone: 'gate-status bad' });
    assert.equal(readFileSync(`${path}.bad`, 'utf8'), edited);

    // The first save writes the defaults over config.json; the kept copy stays.
    await page.click('#btnSettings');
    await page.click('#themePicker [data-theme="emerald"]');
    await waitFor(() => readConfig(path)?.theme === 'emerald', { what: 'theme in config.json' });
    assert.equal(readFileSync(`${path}.bad`, 'utf8'), edited);

    // Said once: a reload of the page shows the usual line.
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
    assert.deepEqual(await line(), { text: 'Siap menghubungkan', tone: 'gate-status' });
    assert.equal((await quitThroughPage(page, first.app)).code, 0);
  });

  for (const c of cases) {
    test(`boot order: ${c.what}, applied without saving`, async (t) => {
      const configHome = join(tempDir(t), 'config');
      mkdirSync(join(configHome, 'VodedErarerez'), { recursive: true });
      const path = join(configHome, 'VodedErarerez', 'config.json');
      writeFileSync(path, JSON.stringify(c.config));
      const { page, app } = await launchWithPage(t, context, {
        configHome,
        beforeGoto: (p) => p.addInitScript((local) => {
          for (const [k, v] of Object.entries(local)) localStorage.setItem(k, v);
        }, c.local),
      });
      const seen = await prefsOnPage(page);
      assert.deepEqual({ theme: seen.theme, collapsed: seen.collapsed, autoMin: seen.autoMin }, c.want);
      assert.equal(readFileSync(path, 'utf8'), JSON.stringify(c.config), 'boot saves nothing');
      assert.equal((await quitThroughPage(page, app)).code, 0);
    });
  }
});
