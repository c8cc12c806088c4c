// Keeps the page cheap while nobody looks at it: while the page is hidden
// (window minimised or unmapped) <html> carries the class `page-hidden`, under
// which style.css pauses every animation and stops the banner; periodic
// refreshes registered with every() skip their turns while hidden and run at
// once when the page shows again, if they missed one.

export const HIDDEN_CLASS = 'page-hidden';

const onShow = new Set();

export function pageHidden(doc = globalThis.document) {
  return doc?.visibilityState === 'hidden';
}

function applyVisibility() {
  const hidden = pageHidden();
  document.documentElement.classList.toggle(HIDDEN_CLASS, hidden);
  if (!hidden) runMissed();
}

// Runs, once, each refresh that skipped a turn while the page was hidden.
export function runMissed() {
  for (const fn of [...onShow]) fn();
}

export function initIdle() {
  applyVisibility();
  document.addEventListener('visibilitychange', applyVisibility);
}

// Calls fn every `ms` milliseconds while the page is visible. A turn that
// falls while the page is hidden is skipped; the first time the page shows
// after one, fn runs at once. Returns a function that stops the refresh.
// Errors of fn are its own business: the refresh goes on.
export function every(ms, fn, { hidden = pageHidden, clock = globalThis } = {}) {
  let missed = false;
  const run = () => {
    try {
      const p = fn();
      if (p && typeof p.catch === 'function') p.catch(() => {});
    } catch {
      // the next turn tries again
    }
  };
  const tick = () => {
    if (hidden()) missed = true;
    else run();
  };
  const shown = () => {
    if (!missed) return;
    missed = false;
    run();
  };
  const timer = clock.setInterval(tick, ms);
  onShow.add(shown);
  return () => {
    clock.clearInterval(timer);
    onShow.delete(shown);
  };
}
