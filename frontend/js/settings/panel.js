// What every settings panel uses: buttons held while a call runs, and the
// warning shown while FiveM is open.
import { errText } from '../core.js';

export const RUNNING_WARN = 'FiveM sedang terbuka. Tutup FiveM dulu sebelum menyimpan.';

// Runs fn with the buttons disabled; they come back whatever happens.
export async function busy(buttons, fn) {
  for (const b of buttons) b.disabled = true;
  try {
    return await fn();
  } finally {
    for (const b of buttons) b.disabled = false;
  }
}

// Runs one action of a panel with its buttons held; a call that fails is
// told on the panel's message line through `tell`.
export function act(buttons, tell, fn) {
  return busy(buttons, async () => {
    try {
      await fn();
    } catch (e) {
      tell(errText(e), 'err');
    }
  });
}
