// The demo as a user starts it: `dalvo-demo --browser` (the demo program
// beside the launcher under test, which it runs) with a home of the test's
// choosing. Reads the demo folder, the demo's control page and the launcher's
// page from its output.
import { spawn } from 'node:child_process';
import { readdirSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';

import { LAUNCHER, stopChild } from './harness.mjs';

export const DEMO = join(dirname(LAUNCHER), 'dalvo-demo');

export async function startDemo({ home, env = {}, args = ['--browser'] }) {
  const child = spawn(DEMO, args, {
    env: { PATH: process.env.PATH, HOME: home, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stderr.on('data', (d) => (err += d));
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  const lines = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('demo printed no DALVO_UI_URL: ' + err)), 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = (name) => new RegExp(`^${name}=(\\S+)$`, 'm').exec(out)?.[1];
      if (m('DALVO_DEMO_DIR') && m('DALVO_DEMO_URL') && m('DALVO_UI_URL')) {
        clearTimeout(timer);
        resolve({ dir: m('DALVO_DEMO_DIR'), control: m('DALVO_DEMO_URL'), url: m('DALVO_UI_URL') });
      }
    });
    exited.then(({ code }) => reject(new Error(`demo exited (${code}) before its addresses: ${err}`)));
  });
  return {
    ...lines,
    exited,
    stderr: () => err,
    // The demo's shared state as its control page reads it.
    async state() {
      const u = new URL(lines.control);
      u.pathname = '/state';
      return (await fetch(u)).json();
    },
    stop: () => stopChild(child, exited, 'demo', () => err),
  };
}

// Every entry under dir with its kind, size and modification time, sorted.
export function listing(dir) {
  const out = [];
  const walk = (d, rel) => {
    for (const name of readdirSync(d).sort()) {
      const p = join(d, name);
      const st = statSync(p, { throwIfNoEntry: false });
      if (!st) continue;
      out.push(`${join(rel, name)} ${st.isDirectory() ? 'd' : st.size} ${st.mtimeMs}`);
      if (st.isDirectory()) walk(p, join(rel, name));
    }
  };
  walk(dir, '');
  return out;
}
