// Renders the touch and manifest icons from public/favicon.svg with Debian's chromium.
// Run by hand when the mark changes: node frontend/scripts/make-icons.mjs
// The PNGs are checked in, so the build itself needs no image tools.
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const publicDir = join(dirname(fileURLToPath(import.meta.url)), '..', 'public');
const svg = readFileSync(join(publicDir, 'favicon.svg'), 'utf8');
const profile = mkdtempSync(join(tmpdir(), 'vostrel-icons-'));
const ctx = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
});
try {
  const page = await ctx.newPage();
  for (const size of [192, 512]) {
    await page.setViewportSize({ width: size, height: size });
    const img = svg.replace('width="32" height="32"', `width="${size}" height="${size}"`);
    await page.setContent(`<html><body style="margin:0;background:transparent">${img}</body></html>`);
    await page.locator('svg').screenshot({ path: join(publicDir, `icon-${size}.png`), omitBackground: true });
  }
} finally {
  await ctx.close();
  rmSync(profile, { recursive: true, force: true });
}
