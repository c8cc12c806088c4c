// A screenshot of the gate dashboard after a full network test of three
// gates, with the chart and a Discord card from loopback stand-ins, into
// docs/screenshots/gate-dashboard.png. Takes about 95 s (30 paced cycles per gate).
// Usage: node gate_screenshot.mjs [output file]
import { mkdtempSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { CommunityHost, GameServer, gateWorld, history } from './lib/gate_hosts.mjs';
import { E2E_DIR, StatusHost, closeBrowser, openBrowser, startLauncher, tempDir } from './lib/harness.mjs';

const out = resolve(process.argv[2] ?? join(E2E_DIR, '..', '..', 'docs', 'screenshots', 'gate-dashboard.png'));
const cleanups = [];
const t = { after: (fn) => cleanups.push(fn) };
const context = await openBrowser({ fonts: true });
try {
  const dir = tempDir(t);
  const status = await new StatusHost(dir).start();
  cleanups.push(() => status.close());
  status.serve({});
  const servers = await Promise.all([1, 2, 3].map(() => new GameServer({ clients: 187, sv_maxclients: '300', hostname: 'Kuldo Roleplay' }).start()));
  cleanups.push(() => Promise.all(servers.map((s) => s.close())));
  const community = await new CommunityHost(status.tls, {
    server: { players: 187, avgPlayers: 142, maxPlayers: 263, minPlayers: 38, rank: 57, playerCounts: history(), resources: [] },
    invites: {
      kuldorp: { approximate_member_count: 18420, approximate_presence_count: 3127, guild: { id: '1', icon: null } },
      zelmart: { approximate_member_count: 2210, approximate_presence_count: 418, guild: { id: '2', icon: null } },
    },
  }).start();
  cleanups.push(() => community.close());
  const names = [['main', 'Main Gate'], ['alt', 'Alternative'], ['inter', 'International']];
  const world = gateWorld(dir, {
    gates: servers.map((s, i) => ({ id: names[i][0], name: names[i][1], host: '127.0.0.1', port: s.port })),
    discords: [{ name: 'Kuldo Roleplay', url: 'https://discord.gg/kuldorp' }, { name: 'Zelmart', url: 'https://discord.gg/zelmart' }],
    community,
  });
  const app = await startLauncher({ statusHost: status, configHome: world.configHome, runtimeDir: mkdtempSync(join(dir, 'run-')), env: world.env });
  cleanups.push(() => app.stop());
  const page = await context.newPage();
  await page.goto(app.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getElementById('testAllText').textContent === 'Cek Jaringan Lagi', null, { timeout: 150000 });
  await page.mouse.move(20, 690);
  await page.screenshot({ path: out });
  console.log(out);
} finally {
  for (const fn of cleanups.reverse()) await fn();
  await closeBrowser(context);
}
