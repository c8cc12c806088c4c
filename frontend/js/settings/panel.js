// What every settings panel uses: its message line, buttons held while a
// call runs, and the warning shown while FiveM is open.
import { $ } from '../core.js';

export const RUNNING_WARN = 'FiveM sedang terbuka. Tutup FiveM dulu sebelum menyimpan.';

// The writer of one message line; kind is '', 'ok', 'err' or 'warn'.
export function messageLine(id) {
  return (text, kind) => {
    const el = $(id);
    if (!el) return;
    el.textContent = text ?? '';
    el.className = 'msg' + (kind ? ' ' + kind : '');
  };
}

// Runs fn with the buttons disabled; they come back whatever happens.
export async function busy(buttons, fn) {
  for (const b of buttons) b.disabled = true;
  try {
    return await fn();
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

