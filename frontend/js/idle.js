// Keeps the page cheap while nobody looks at it: while the page is hidden
// (window minimised or unmapped) <html> carries the class `page-hidden`, under
// which the style sheets pause every animation and stop the banner; periodic
// refreshes registered with every() skip their turns while hidden and run at
// once when the page shows again, if they missed one. Reduced motion holds the
// banner still.

export const HIDDEN_CLASS = 'page-hidden';

const onShow = new Set();

export function pageHidden(doc = globalThis.document) {
  return doc?.visibilityState === 'hidden';
}

function applyVisibility() {
  const hidden = pageHidden();
  document.documentElement.classList.toggle(HIDDEN_CLASS, hidden);
  if (hidden) stopAmbient();
  else {
    startAmbient();
    runMissed();
  }
}

// The endless pulses, the gate cards' sweep and the spinners would each have
// WebKit draw the page 60 times a second, and in a software-drawn view every
// frame is a repaint. They step together instead, every AMBIENT_FRAME_MS: one
// repaint moves them all, at a rate the eye still reads as a smooth pulse or
// turn. Each is paused once and its time then advanced by hand; while the page
// is hidden nothing advances, and under the blocking overlay the stage's stay
// where they are.
export const AMBIENT_FRAME_MS = 80;
const AMBIENT_NAMES = new Set(['pulse', 'gate-sweep', 'spin']);
let ambientTimer = 0;
let ambientLast = 0;

function isAmbient(a) {
  return AMBIENT_NAMES.has(a.animationName) && a.effect?.getTiming().iterations === Infinity;
}

function stepAmbient() {
  const now = performance.now();
  const dt = now - ambientLast;
  ambientLast = now;
  const covered = document.getElementById('ov')?.hidden === false;
  for (const a of document.getAnimations()) {
    if (!isAmbient(a)) continue;
    if (a.playState !== 'paused') {
      a.pause();
      continue;
    }
    if (covered && a.effect.target?.closest('.app')) continue;
    a.currentTime += dt;
  }
}

function startAmbient() {
  if (ambientTimer || reducedMotion()) return;
  ambientLast = performance.now();
  stepAmbient();
  ambientTimer = setInterval(stepAmbient, AMBIENT_FRAME_MS);
}

function stopAmbient() {
  clearInterval(ambientTimer);
  ambientTimer = 0;
}

function reducedMotion() {
  return Boolean(globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches);
}

// Runs, once, each refresh that skipped a turn while the page was hidden.
export function runMissed() {
  for (const fn of [...onShow]) fn();
}

// With reduced motion asked for, the banner holds its first frame: CSS stops
// the page's own animations, but not a GIF's.
function stillBanner() {
  const img = document.querySelector('.hero-banner');
  if (!img) return;
  const freeze = () => {
    if (!img.naturalWidth) return;
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    canvas.getContext('2d').drawImage(img, 0, 0);
    try {
      img.src = canvas.toDataURL('image/png');
    } catch {
      // a page opened from disk may not read its own pictures back: it moves
    }
  };
  if (img.complete) freeze();
  else img.addEventListener('load', freeze, { once: true });
}

export function initIdle() {
  applyVisibility();
  document.addEventListener('visibilitychange', applyVisibility);
  if (reducedMotion()) stillBanner();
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
