// FiveM's UI storage is the local storage of a Chromium-based browser. Debian's
// chromium stands in for FiveM's: it stores a player name for FiveM's game-UI
// origin, the launcher reads it and writes a new one, and chromium reads that
// back. The origin's page is served by request interception; nothing leaves
// the machine.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { chromium } from 'playwright-core';

import { CHROMIUM, StatusHost, startLauncher, tempDir, waitFor, cleanup } from './lib/harness.mjs';

const ORIGIN = 'https://nui-game-internal';

// Runs fn on a page of FiveM's game-UI origin in a browser whose profile is
// the storage folder FiveM.app/data/nui-storage/context-server_1.
async function withGameUI(nuiStorage, fn) {
  const context = await chromium.launchPersistentContext(nuiStorage, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--profile-directory=context-server_1'],
  });
  try {
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort();
      return route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>nui</title>' });
    });
    const page = await context.newPage();
    await page.goto(ORIGIN + '/');
    return await page.evaluate(fn);
  } finally {
    await context.close();
  }
}

async function call(app, op, args = []) {
  const url = new URL(app.url);
  const res = await fetch(`${url.origin}/api/call/${op}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Dalvo-Token': url.searchParams.get('token') },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (!('result' in body)) throw new Error(`${op}: ${JSON.stringify(body)}`);
  return body.result;
}

describe('nickname override in a storage Chromium wrote', () => {
  test('Chromium writes, the launcher reads and rewrites, Chromium reads back', async (t) => {
    const dir = tempDir(t);
    const local = join(dir, 'local');
    const fivemApp = join(local, 'FiveM', 'FiveM.app');
    const nuiStorage = join(fivemApp, 'data', 'nui-storage');
    mkdirSync(nuiStorage, { recursive: true });
    mkdirSync(join(dir, 'roaming', 'CitizenFX'), { recursive: true });

    await withGameUI(nuiStorage, () => {
      localStorage.setItem('theme', 'dark');
      localStorage.setItem('nickOverride', 'Zoë Kuldo');
    });

    const statusHost = await new StatusHost(dir).start();
    cleanup(t, () => statusHost.close());
    statusHost.serve({});
    const app = await startLauncher({
      statusHost, configHome: join(dir, 'config'), runtimeDir: join(dir, 'run'),
      env: { LOCALAPPDATA: local, APPDATA: join(dir, 'roaming') },
    });
    cleanup(t, () => app.stop());
    await waitFor(async () => (await call(app, 'GetStatus')).state === 'ok', { what: 'status ok' });

    const info = await call(app, 'GetNickname');
    assert.equal(info.value, 'Zoë Kuldo');
    assert.equal(info.source, 'Settings FiveM');
    assert.equal(info.path, join(nuiStorage, 'context-server_1', 'Local Storage', 'leveldb'));

    for (const name of ['名前 Budi', 'Ani Latin1 é']) {
      const r = await call(app, 'SetNickname', [name]);
      assert.deepEqual(r, { ok: true, msg: 'Tersimpan ke fivem.cfg dan Settings FiveM.' });
      const seen = await withGameUI(nuiStorage, () => [localStorage.getItem('nickOverride'), localStorage.getItem('theme')]);
      assert.deepEqual(seen, [name, 'dark']);
    }
    await app.stop();
  });
});
