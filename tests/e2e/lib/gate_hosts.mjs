// The outside world of the gate dashboard on loopback: FiveM game servers
// (TCP + HTTP dynamic.json + the UDP info query on one port), one HTTPS host
// playing the statistics site and Discord's invite API, a FiveM tree, a
// link opener that records what it was handed, and a config.json pointing
// the launcher at all of it.
import { createSocket } from 'node:dgram';
import { chmodSync, mkdirSync, readFileSync, writeFileSync, existsSync } from 'node:fs';
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { join } from 'node:path';

import { ON_WINE, launcherPath } from './harness.mjs';

export class GameServer {
  constructor(dynamic) {
    this.dynamic = dynamic;
  }

  async start() {
    this.http = createHttp((req, res) => {
      if (req.url !== '/dynamic.json') return res.writeHead(404).end();
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(this.dynamic));
    });
    await new Promise((r) => this.http.listen(0, '127.0.0.1', r));
    this.port = this.http.address().port;
    this.udp = createSocket('udp4');
    this.udp.on('message', (msg, from) => this.udp.send(Buffer.from('\xff\xff\xff\xffinfoResponse\n', 'latin1'), from.port, from.address));
    await new Promise((r, j) => {
      this.udp.once('error', j);
      this.udp.bind(this.port, '127.0.0.1', r);
    });
    return this;
  }

  async close() {
    this.http.closeAllConnections?.();
    await new Promise((r) => this.http.close(r));
    await new Promise((r) => this.udp.close(r));
  }
}

// 24 hourly points ending at the hour, with a visible rise and fall.
export function history(now = Date.now()) {
  const HOUR = 3600000;
  const end = Math.floor(now / HOUR) * HOUR;
  return Array.from({ length: 25 }, (_, i) => ({
    playerCount: Math.round(120 + 90 * Math.sin(i / 4)),
    timestmap: new Date(end - (24 - i) * HOUR).toISOString(),
  }));
}

function flightPage(server) {
  const text = '0:["$","html",{"server":' + JSON.stringify(server) + '}]';
  const cut = Math.floor(text.length / 2);
  const push = (s) => `<script>self.__next_f.push([1,${JSON.stringify(s)}])</script>`;
  return `<html><body>${push(text.slice(0, cut))}<p>x</p>${push(text.slice(cut))}</body></html>`;
}

export class CommunityHost {
  constructor(tls, { server, invites }) {
    this.tls = tls;
    this.server = server;
    this.invites = invites;
    this.requests = [];
  }

  async start() {
    this.https = createHttps({ key: readFileSync(this.tls.key), cert: readFileSync(this.tls.cert) }, (req, res) => {
      this.requests.push(req.url);
      const invite = /^\/api\/v10\/invites\/([^?]+)\?with_counts=true$/.exec(req.url);
      if (req.url.startsWith('/server/')) {
        res.writeHead(200, { 'Content-Type': 'text/html' });
        return res.end(flightPage(this.server));
      }
      if (invite && this.invites[invite[1]]) {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        return res.end(JSON.stringify(this.invites[invite[1]]));
      }
      res.writeHead(404).end();
    });
    await new Promise((r) => this.https.listen(0, '127.0.0.1', r));
    this.url = `https://127.0.0.1:${this.https.address().port}`;
    return this;
  }

  async close() {
    this.https.closeAllConnections?.();
    await new Promise((r) => this.https.close(r));
  }
}

// A FiveM tree, a recording link opener and the launcher's config.json;
// returns the environment for the launcher and where the opened links are
// written. The opener is xdg-open on Linux; under Wine it is the fivem: handler
// that tests/e2e/run-windows.sh registers, told the file by DALVO_E2E_LINKS.
export function gateWorld(dir, { gates, discords = [], metricsId = 'kq7vxe', community }) {
  const local = join(dir, 'local');
  const roaming = join(dir, 'roaming');
  const fivem = join(local, 'FiveM', 'FiveM.app');
  mkdirSync(join(fivem, 'data'), { recursive: true });
  mkdirSync(join(roaming, 'CitizenFX'), { recursive: true });
  const bin = join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const record = join(dir, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$*" >> "${record}"\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  // The launcher's data folder: XDG_CONFIG_HOME on Linux, %APPDATA% on Windows.
  const configHome = ON_WINE ? roaming : join(dir, 'config');
  mkdirSync(join(configHome, 'VodedErarerez'), { recursive: true });
  writeFileSync(join(configHome, 'VodedErarerez', 'config.json'), JSON.stringify({
    discords, fivemDir: launcherPath(fivem), metricsId, gates, fivemSettings: [], autoMin: false,
  }, null, 2));
  return {
    configHome,
    record,
    opened: () => {
      const text = existsSync(record) ? readFileSync(record, 'utf8') : '';
      return ON_WINE ? text.replaceAll('\r\n', '\n') : text; // cmd.exe's echo ends its line with CR LF
    },
    env: {
      PATH: `${bin}:${process.env.PATH}`,
      LOCALAPPDATA: local,
      APPDATA: roaming,
      DALVO_METRICS_URL: community.url,
      DALVO_DISCORD_API_URL: community.url,
      DALVO_DISCORD_CDN_URL: community.url,
      ...(ON_WINE && { DALVO_E2E_LINKS: record }),
    },
  };
}
