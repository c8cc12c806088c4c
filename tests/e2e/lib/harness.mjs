// What the end-to-end tests stand on: a throw-away folder, a self-signed
// certificate made with openssl, the HTTPS status host, the real launcher in
// browser mode, and headless Chromium (Debian's) that never leaves loopback.
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { get } from 'node:http';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = dirname(fileURLToPath(import.meta.url));
export const E2E_DIR = resolve(HERE, '..');
export const FRONTEND_DIR = resolve(E2E_DIR, '..', '..', 'frontend');
export const LAUNCHER = resolve(process.env.DALVO_LAUNCHER || join(E2E_DIR, '..', '..', 'build', 'dalvo-launcher'));
export const CHROMIUM = process.env.DALVO_CHROMIUM || '/usr/bin/chromium';
// The Windows build, run under Wine (scripts/windows/wine-run).
export const ON_WINE = LAUNCHER.endsWith('.exe');
const WINE_RUN = resolve(E2E_DIR, '..', '..', 'scripts', 'windows', 'wine-run');

// A path of this machine as Wine shows it to Windows programs: / is drive Z:.
export function windowsPath(path) {
  return 'Z:' + resolve(path).replaceAll('/', '\\');
}

// A path as the launcher under test names it (in its messages, its config.json).
export function launcherPath(path) {
  return ON_WINE ? windowsPath(path) : path;
}

// Clean-up steps of one test, run last-registered first once it ends: the
// launcher stops before the server it talks to closes, and both before their
// folder is removed.
const cleanups = new WeakMap();
export function cleanup(t, step) {
  let steps = cleanups.get(t);
  if (!steps) {
    steps = [];
    cleanups.set(t, steps);
    // Every step runs even when one fails: a launcher left running would keep
    // this file's process, and the whole run, waiting.
    t.after(async () => {
      let failure;
      while (steps.length) {
        try {
          await steps.pop()();
        } catch (e) {
          failure ??= e;
        }
      }
      if (failure) throw failure;
    });
  }
  steps.push(step);
}

export function tempDir(t, prefix = 'dalvo-e2e-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  if (t) cleanup(t, () => rmSync(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }));
  return dir;
}

// Polls cond until it returns a truthy value; fails with what was last seen.
export async function waitFor(cond, { timeout = 10000, every = 25, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await cond();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${String(last?.message ?? last)})`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// The Windows build's curl (Schannel), checking a host against DALVO_CA_FILE,
// compares the host with the certificate's DNS names only, never its
// addresses: there the address is listed as a DNS name too.
const CERT_NAMES = 'subjectAltName=IP:127.0.0.1,DNS:localhost' + (ON_WINE ? ',DNS:127.0.0.1' : '');

export function makeCert(dir) {
  const key = join(dir, 'status-key.pem');
  const cert = join(dir, 'status-cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', CERT_NAMES, '-keyout', key, '-out', cert], { stdio: 'ignore' });
  return { key, cert };
}

// The community's status host on 127.0.0.1. Its answer can change between
// checks; hold() keeps requests waiting until the next answer is set.
export class StatusHost {
  constructor(dir) {
    this.tls = makeCert(dir);
    this.answer = { status: 200, body: { launcher: {} } };
    this.requests = 0;
    this.held = null;
  }

  async start() {
    this.server = createServer({ key: readFileSync(this.tls.key), cert: readFileSync(this.tls.cert) }, (req, res) => {
      const reply = () => {
        const { status, body } = this.answer;
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(typeof body === 'string' ? body : JSON.stringify(body));
      };
      if (!req.url.startsWith('/launcher.json')) {
        res.writeHead(404).end();
        return;
      }
      this.requests++;
      if (this.held) this.held.push(reply);
      else reply();
    });
    await new Promise((r) => this.server.listen(0, '127.0.0.1', r));
    this.port = this.server.address().port;
    this.url = `https://127.0.0.1:${this.port}/launcher.json`;
    return this;
  }

  // The launcher section to serve from now on (HTTP 200).
  serve(launcher) {
    this.answer = { status: 200, body: { launcher } };
    this.#flush();
  }

  fail(status = 503) {
    this.answer = { status, body: 'unavailable' };
    this.#flush();
  }

  hold() {
    this.held = [];
  }

  #flush() {
    const waiting = this.held ?? [];
    this.held = null;
    for (const reply of waiting) reply();
  }

  async close() {
    this.#flush();
    this.server.closeAllConnections?.();
    await new Promise((r) => this.server.close(r));
  }
}

// The real launcher in browser mode, with its own data folder and lock folder.
const DEAD_HOST = 'https://127.0.0.1:1';
// The other outside hosts: nothing listens there, nothing leaves loopback.
export const DEAD_HOSTS_ENV = {
  DALVO_METRICS_URL: DEAD_HOST,
  DALVO_DISCORD_API_URL: DEAD_HOST,
  DALVO_DISCORD_CDN_URL: DEAD_HOST,
  DALVO_RELEASES_URL: DEAD_HOST,
  DALVO_CDN_URL: DEAD_HOST,
};

// Ends child with SIGTERM unless it has already quit; one still there 15 s
// later is killed, so that a stuck shutdown fails its test instead of
// holding the run. stderr() gives its error output for the message. When the
// request must reach another process than child (the launcher under Wine),
// target names it: kill(signal) sends to it, and SIGKILL goes to both.
export async function stopChild(child, exited, what, stderr, target = { signal: 'SIGTERM', kill: (s) => child.kill(s) }) {
  if (child.exitCode !== null || child.signalCode !== null) return exited;
  target.kill(target.signal);
  let timer;
  const late = new Promise((r) => (timer = setTimeout(r, 15000, 'late')));
  const first = await Promise.race([exited, late]);
  clearTimeout(timer);
  if (first !== 'late') return first;
  target.kill('SIGKILL');
  child.kill('SIGKILL');
  await exited;
  throw new Error(`${what} did not end within 15 s of ${target.signal}: ` + stderr().slice(-2000));
}

// The gates a launcher gets when its test writes no configuration: the
// community's gates by name, each on a closed loopback port, so that the
// dashboard's first test of the gates looks up no outside host.
export const LOOPBACK_GATES = [
  { id: 'main', name: 'Main Gate', host: '127.0.0.1', port: 1 },
  { id: 'alt', name: 'Alternative', host: '127.0.0.1', port: 1 },
  { id: 'inter', name: 'International', host: '127.0.0.1', port: 1 },
];

// Writes them into the data folder's parent dataDir (XDG_CONFIG_HOME,
// %APPDATA%) unless a configuration is there already.
export function writeLoopbackGates(dataDir) {
  const config = join(dataDir, 'VodedErarerez', 'config.json');
  if (existsSync(config)) return;
  mkdirSync(dirname(config), { recursive: true });
  writeFileSync(config, JSON.stringify({ gates: LOOPBACK_GATES }));
}

export async function startLauncher({ statusHost, configHome, runtimeDir, env = {} }) {
  writeLoopbackGates(ON_WINE ? (env.APPDATA ?? configHome) : configHome);
  const vars = {
    PATH: process.env.PATH,
    HOME: configHome,
    XDG_CONFIG_HOME: configHome,
    XDG_RUNTIME_DIR: runtimeDir,
    DALVO_STATUS_URL: statusHost.url,
    DALVO_CA_FILE: statusHost.tls.cert,
    ...DEAD_HOSTS_ENV,
    ...env,
  };
  if (ON_WINE) return startUnderWine(vars, { configHome, runtimeDir });
  const child = spawn(LAUNCHER, ['--browser'], { env: vars, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const app = await launcherStarted(child, () => err);
  return {
    ...app,
    configPath: join(configHome, 'VodedErarerez', 'config.json'),
    stderr: () => err,
    stop: () => stopChild(child, app.exited, 'launcher', () => err),
  };
}

// Waits for the address the launcher prints; { url, exited }.
async function launcherStarted(child, stderr) {
  let out = '';
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  const url = await new Promise((resolveUrl, reject) => {
    const timer = setTimeout(() => reject(new Error('launcher printed no DALVO_UI_URL: ' + stderr())), ON_WINE ? 30000 : 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /DALVO_UI_URL=(\S+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveUrl(m[1]);
      }
    });
    exited.then(({ code }) => reject(new Error(`launcher exited (${code}) before its address: ${stderr()}`)));
  });
  return { url, exited };
}

// Wine sets these from its registry over what the Unix environment says, so
// cmd.exe sets them just before it starts the launcher. As HOME holds the
// data folder on Linux, %USERPROFILE% (Downloads) is the folder that holds
// it here; the lock folder comes from %LOCALAPPDATA%.
const PROFILE_VARS = ['APPDATA', 'LOCALAPPDATA', 'USERPROFILE'];
// What only the Linux build reads, or Wine needs as it is.
const UNIX_VARS = ['PATH', 'HOME', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR'];

// The Windows build under Wine: scripts/windows/wine-run starts cmd.exe, which
// sets the profile's folders and starts the launcher as a process of its own;
// every path goes over as its Z:\ form. The stop is the bridge's Quit: a
// windowed Windows program has no console for a Ctrl+C to reach, and Wine's
// SIGTERM ends a program on the spot, with no shutdown.
async function startUnderWine(vars, { configHome, runtimeDir }) {
  const data = vars.APPDATA ?? configHome;
  const profile = { APPDATA: data, LOCALAPPDATA: vars.LOCALAPPDATA ?? runtimeDir, USERPROFILE: data };
  const mark = `DALVO_E2E_RUN=${runtimeDir}`;
  const env = { PATH: process.env.PATH, HOME: process.env.HOME, DALVO_E2E_RUN: runtimeDir };
  for (const name of ['USER', 'XDG_CACHE_HOME', 'DALVO_WINEPREFIX']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  for (const [name, value] of Object.entries(vars)) {
    if (UNIX_VARS.includes(name) || PROFILE_VARS.includes(name)) continue;
    env[name] = value.startsWith('/') ? windowsPath(value) : value;
  }
  const command = [...PROFILE_VARS.flatMap((name) => ['set', `${name}=${windowsPath(profile[name])}&&`]), windowsPath(LAUNCHER), '--browser'];
  // Nothing here is quoted for cmd.exe: a path with a space or one of its
  // operators would be read as more than a path.
  const unsafe = command.find((word) => !/^[\w.:\\=&-]+$/.test(word.replace(/&&$/, '')));
  if (unsafe) throw new Error(`cannot hand ${unsafe} to cmd.exe`);
  // Wine's desktop process, started by the launcher's first window, keeps the
  // standard error it was given for as long as the Wine session lasts: a file,
  // so that no pipe of this process waits for it.
  const errFile = join(runtimeDir, 'launcher-stderr.txt');
  const errFd = openSync(errFile, 'w');
  const child = spawn(WINE_RUN, ['C:\\windows\\system32\\cmd.exe', '/c', ...command], { env, stdio: ['ignore', 'pipe', errFd] });
  closeSync(errFd);
  const stderr = () => (existsSync(errFile) ? readFileSync(errFile, 'utf8') : '');
  const app = await launcherStarted(child, stderr);
  app.exited.then(() => child.stdout.destroy());
  const launcher = { signal: 'Quit', kill: (signal) => (signal === 'SIGKILL' ? killWineProcess(mark, signal) : askToQuit(app.url)) };
  return {
    ...app,
    configPath: join(data, 'VodedErarerez', 'config.json'),
    stderr,
    stop: () => stopChild(child, app.exited, 'launcher', stderr, launcher),
  };
}

// Asks the launcher behind pageUrl to quit as its window's Quit does; an
// answer that never comes is left to the caller's own deadline.
export function askToQuit(pageUrl) {
  const url = new URL(pageUrl);
  fetch(`${url.origin}/api/call/Quit`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Dalvo-Token': url.searchParams.get('token') },
    body: '[]',
  }).catch(() => {});
}

// Sends signal to the Unix process that runs the launcher under Wine: not a
// child of ours (Wine starts it apart from cmd.exe), it is found by the
// marker in its environment.
function killWineProcess(mark, signal) {
  const name = basename(LAUNCHER).toLowerCase();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/)[0].toLowerCase();
      if (!command.endsWith(name) || !readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mark)) continue;
      process.kill(Number(pid), signal);
    } catch {
      // gone in the meantime, or not ours to read
    }
  }
}

export function readConfig(path) {
  return existsSync(path) ? JSON.parse(readFileSync(path, 'utf8')) : null;
}

// Headless Chromium with a new empty profile. Nothing leaves loopback: the
// web font request is answered from the local Poppins copy when fonts is
// true, and refused otherwise (the page then shows its system-ui fallback).
// Anything the page's Content Security Policy refuses, in any of its pages,
// fails the closing of the browser.
const profiles = new WeakMap();
const refusals = new WeakMap();

export async function closeBrowser(context) {
  if (!context) return;
  await context.close();
  rmSync(profiles.get(context), { recursive: true, force: true, maxRetries: 10, retryDelay: 50 });
  const refused = refusals.get(context);
  if (refused.length) throw new Error('the Content Security Policy refused:\n' + refused.join('\n'));
}

// What the Content Security Policy refused so far in context's pages; the
// list starts again empty. For a test that provokes a refusal on purpose.
export function takeRefusals(context) {
  return refusals.get(context).splice(0);
}

export async function openBrowser({ fonts = false, extraArgs = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'dalvo-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1140, height: 705 },
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', ...extraArgs],
  });
  profiles.set(context, profile);
  const refused = [];
  refusals.set(context, refused);
  const watch = (page) => page.on('console', (msg) => {
    if (/Content Security Policy/i.test(msg.text())) refused.push(`${page.url()}: ${msg.text()}`);
  });
  context.pages().forEach(watch);
  context.on('page', watch);
  await context.route(
    (url) => !['127.0.0.1', 'localhost', ''].includes(url.hostname),
    (route) => (fonts ? serveFont(route) : route.abort()),
  );
  return context;
}

const FONT_FILES = join(E2E_DIR, 'node_modules', '@fontsource', 'poppins', 'files');

function serveFont(route) {
  const url = new URL(route.request().url());
  if (url.hostname === 'fonts.googleapis.com') {
    const faces = [400, 500, 600, 700, 800].map((w) => `@font-face{font-family:'Poppins';font-style:normal;` +
      `font-weight:${w};font-display:swap;src:url(https://fonts.gstatic.com/poppins/${w}.woff2) format('woff2')}`);
    return route.fulfill({ status: 200, contentType: 'text/css', body: faces.join('\n') });
  }
  const m = /^\/poppins\/(\d00)\.woff2$/.exec(url.pathname);
  if (url.hostname === 'fonts.gstatic.com' && m) {
    return route.fulfill({ status: 200, contentType: 'font/woff2', body: readFileSync(join(FONT_FILES, `poppins-latin-${m[1]}-normal.woff2`)) });
  }
  return route.abort();
}

// A launcher against a fresh status host, and a page on it that has booted.
export async function launchWithPage(t, context, { launcher = {}, before, beforeGoto, configHome, env } = {}) {
  const dir = tempDir(t);
  const statusHost = await new StatusHost(dir).start();
  cleanup(t, () => statusHost.close());
  statusHost.serve(launcher);
  before?.(statusHost);
  const app = await startLauncher({ statusHost, configHome: configHome ?? join(dir, 'config'), runtimeDir: mkdtempSync(join(dir, 'run-')), env: typeof env === 'function' ? env(statusHost) : env });
  cleanup(t, () => app.stop());
  const page = await context.newPage();
  cleanup(t, () => page.close().catch(() => {}));
  await beforeGoto?.(page);
  await page.goto(app.url);
  await page.waitForFunction(() => document.documentElement.dataset.ready === '1');
  return { app, page, statusHost };
}

// Asks the launcher for a status check now, as the page would.
export function checkNow(page) {
  return page.evaluate(() => window.dalvoHost.App.CheckStatus());
}

// Ends the launcher through the page's own Quit and expects a clean exit.
export async function quitThroughPage(page, app) {
  await page.evaluate(() => window.dalvoHost.App.Quit()).catch(() => {});
  return app.exited;
}

// What the player sees of the status overlay.
export function overlayState(page) {
  return page.evaluate(() => {
    const el = (id) => document.getElementById(id);
    const shown = (id) => !el(id).hidden;
    return {
      shown: shown('ov'),
      tone: el('ovCard').className,
      toneColor: getComputedStyle(el('ovCard')).borderTopColor,
      icon: el('ovIcon').firstElementChild?.dataset.icon ?? null,
      label: el('ovState').textContent,
      title: el('ovTitle').textContent,
      msg: el('ovMsg').textContent,
      ver: shown('ovVer') ? el('ovVer').textContent : null,
      buttons: ['ovDl', 'ovManual', 'ovClose', 'ovRetry', 'ovQuit'].filter(shown),
      dl: el('ovDl').textContent,
    };
  });
}

// Waits until the overlay shows the given state label (or is hidden, for null).
export function waitOverlay(page, label) {
  return page.waitForFunction((want) => {
    const ov = document.getElementById('ov');
    return want === null ? ov.hidden : !ov.hidden && document.getElementById('ovState').textContent === want;
  }, label);
}

export function activeView(page) {
  return page.evaluate(() => document.querySelector('.view.active')?.id ?? null);
}

// The first event of the browser shell's event stream that is named `name`.
export function firstEvent(t, pageUrl, name) {
  const url = new URL(pageUrl);
  const events = `${url.origin}/api/events?token=${url.searchParams.get('token')}`;
  return new Promise((resolveEvent, reject) => {
    const req = get(events, (res) => {
      if (res.statusCode !== 200) return reject(new Error(`event stream answered ${res.statusCode}`));
      let buf = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => {
        buf += chunk;
        for (let end; (end = buf.indexOf('\n\n')) >= 0; buf = buf.slice(end + 2)) {
          const frame = Object.fromEntries(buf.slice(0, end).split('\n').map((l) => l.split(/: (.*)/s).slice(0, 2)));
          if (frame.event === name) {
            req.destroy();
            return resolveEvent(JSON.parse(frame.data));
          }
        }
      });
      res.on('end', () => reject(new Error(`event stream ended before ${name}`)));
    });
    req.on('error', reject);
    cleanup(t, () => req.destroy());
  });
}

// The distinct times the first animation of that name shows at the page's
// own frames over ms: how often it moved.
export const stepsSeen = (page, ms, name) => page.evaluate(([ms, name]) => new Promise((done) => {
  const a = document.getAnimations().find((x) => x.animationName === name);
  const seen = new Set();
  const end = performance.now() + ms;
  const frame = () => {
    seen.add(a.currentTime);
    if (performance.now() < end) requestAnimationFrame(frame);
    else done(seen.size);
  };
  requestAnimationFrame(frame);
}), [ms, name]);
