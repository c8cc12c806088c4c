// The settings view against the real launcher: bindings edited, switched off
// and saved into a real fivem.cfg, an invalid binding refused where it was
// typed, the bundle exported and imported through the scripted dialogs, a
// nickname set and kept, the booster toggled. With DALVO_SCREENSHOTS_DIR set,
// the view is also saved there as settings.png.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { closeBrowser, launchWithPage, openBrowser, quitThroughPage, readConfig, tempDir, waitFor } from './lib/harness.mjs';

let context;
before(async () => (context = await openBrowser({ fonts: !!process.env.DALVO_SCREENSHOTS_DIR })));
after(() => closeBrowser(context));

const msgOf = (page, id) => page.evaluate((id) => {
  const el = document.getElementById(id);
  return { text: el.textContent, cls: el.className };
}, id);

function waitMsg(page, id, text) {
  return waitFor(async () => (await msgOf(page, id)).text === text && (await msgOf(page, id)), { what: `${id}: ${text}` });
}

describe('settings view', () => {
  test('bindings, bundle, nickname and booster against the real launcher', async (t) => {
    const dir = tempDir(t);
    const local = join(dir, 'local');
    const roaming = join(dir, 'roaming');
    mkdirSync(join(local, 'FiveM', 'FiveM.app', 'data'), { recursive: true });
    mkdirSync(join(roaming, 'CitizenFX'), { recursive: true });
    const cfgPath = join(roaming, 'CitizenFX', 'fivem.cfg');
    writeFileSync(cfgPath, 'unbindall\r\nbind KEYBOARD F1 "e tablet"\r\nbind keyboard m phone\r\nset x 1\r\n');
    const bundle = join(dir, 'mine.json');
    const script = join(dir, 'dialogs.txt');
    writeFileSync(script, `${bundle}\n${bundle}\n`);

    const { page, app } = await launchWithPage(t, context, {
      env: { LOCALAPPDATA: local, APPDATA: roaming, DALVO_DIALOG_SCRIPT: script },
    });
    await page.click('#btnSettings');
    await waitFor(() => page.evaluate(() => document.querySelectorAll('#bindBody tr').length === 2), { what: 'two binding rows' });
    assert.equal(await page.textContent('#bindCount'), '2 bind');

    // Edit the first command, switch the second off, save.
    const rows = page.locator('#bindBody tr');
    await rows.nth(0).locator('input').nth(1).fill('e tablet2');
    await rows.nth(1).locator('.bind-toggle').click();
    assert.equal(await page.textContent('#bindCount'), '1 aktif · 1 nonaktif');
    await page.click('#btnBindSave');
    assert.equal((await waitMsg(page, 'bindMsg', 'Tersimpan: 1 aktif, 1 nonaktif.')).cls, 'msg ok');
    await page.waitForSelector('#btnBindSave:not([disabled])');  // the table has reloaded
    assert.equal(readFileSync(cfgPath, 'utf8'), 'unbindall\r\nbind KEYBOARD F1 "e tablet2"\r\nset x 1\r\n');
    assert.deepEqual(readConfig(app.configPath).disabledBinds, [{ mapper: 'KEYBOARD', key: 'M', command: 'phone', disabled: true }]);

    // A new row: the key is captured from the key pressed; its command is refused.
    await page.click('#btnBindAdd');
    const added = rows.nth(2);
    await added.locator('input').nth(0).press('F5');
    assert.equal(await added.locator('input').nth(0).inputValue(), 'F5');
    await added.locator('input').nth(0).press('Tab');  // captured too: the focus stays
    assert.equal(await added.locator('input').nth(0).inputValue(), 'TAB');
    await added.locator('input').nth(1).fill('e a; quit');
    await page.click('#btnBindSave');
    const refused = await waitMsg(page, 'bindMsg',
      'perintah untuk tombol TAB tidak boleh berisi tanda kutip ("), garis miring terbalik (\\), titik koma (;), atau karakter kontrol');
    assert.equal(refused.cls, 'msg err');
    assert.equal(readFileSync(cfgPath, 'utf8'), 'unbindall\r\nbind KEYBOARD F1 "e tablet2"\r\nset x 1\r\n');
    await added.locator('.bind-del').click();

    // The server's resource list is not available to this launcher: shown as an error.
    await waitFor(async () => (await msgOf(page, 'dalvoMsg')).cls === 'msg err', { what: 'server bindings error' });
    assert.equal(await page.textContent('#dalvoCount'), '-');

    // Export, then import what was exported.
    await page.click('#btnBindExport');
    await waitMsg(page, 'bindMsg', 'Keybinds berhasil di-export (2 global, 0 server).');
    const written = JSON.parse(readFileSync(bundle, 'utf8'));
    assert.deepEqual(written.global.map((b) => [b.key, b.disabled]), [['F1', false], ['M', true]]);
    await page.click('#btnBindImport');
    await waitMsg(page, 'bindMsg', 'Berhasil memuat 2 global & 0 server keybind. Klik Simpan Keybind untuk menerapkan.');
    assert.equal(await page.locator('#bindBody tr.changed').count(), 2);

    // Nickname: set, then keep.
    await page.fill('#nickInput', '  Budi  ');
    await page.click('#btnNickSave');
    await waitMsg(page, 'nickMsg', 'Tersimpan ke fivem.cfg. Settings FiveM belum punya data, jadi tidak diubah.');
    assert.equal(await page.inputValue('#nickInput'), 'Budi');
    assert.match(readFileSync(cfgPath, 'utf8'), /seta "cl_nickname" "Budi"\r\n$/);
    await page.click('#btnNickKeep');
    await waitMsg(page, 'nickMsg', 'Nickname "Budi" disimpan untuk server. Dipasang otomatis saat Connect.');
    assert.equal(await page.textContent('#keptPill'), 'Keep for Server: Budi');
    assert.equal(readConfig(app.configPath).keptNick, 'Budi');

    // Booster.
    await page.click('#chkAutoBoost');
    await waitFor(async () => (await page.textContent('#boostBadge')) === 'Aktif (Siaga)', { what: 'booster badge' });
    await waitFor(() => readConfig(app.configPath).autoBoost === true, { what: 'autoBoost in config.json' });

    // The README's picture of the view, taken only when asked for: a test
    // run leaves the source tree as it found it.
    const shots = process.env.DALVO_SCREENSHOTS_DIR;
    if (shots) {
      await page.evaluate(() => document.fonts.ready);
      await page.evaluate(() => document.getElementById('view-settings').scrollTo(0, 0));
      await page.mouse.move(700, 650);
      mkdirSync(shots, { recursive: true });
      await page.screenshot({ path: join(shots, 'settings.png') });
      assert.ok(existsSync(join(shots, 'settings.png')));
    }
    assert.equal((await quitThroughPage(page, app)).code, 0);
  });
});
