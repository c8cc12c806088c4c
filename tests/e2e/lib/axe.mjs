// The page's accessibility as axe-core sees it, with its default rules: a
// serious or critical violation fails, naming its rule and the elements.
// axe-core goes in through the debugging protocol, as the page's Content
// Security Policy would refuse it as a script of the page; it does not fetch
// the style sheets again either (the page may connect only to itself).
import assert from 'node:assert/strict';

import axe from 'axe-core';

const GRAVE = ['serious', 'critical'];

export async function assertAccessible(page, where) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axe.source);
  const found = await page.evaluate(async (grave) => {
    const { violations } = await window.axe.run(document, { resultTypes: ['violations'], preload: false });
    return violations
      .filter((v) => grave.includes(v.impact))
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  }, GRAVE);
  if (found.length) assert.fail(`axe-core, ${where}:\n  ${found.join('\n  ')}`);
}
