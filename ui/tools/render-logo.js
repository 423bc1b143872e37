// Renders tools/logo.svg into logo.png (128 x 128) with the system chromium.
//   node tools/render-logo.js
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));
const executablePath = process.env.QH_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const browser = await chromium.launch({ executablePath });
const page = await browser.newPage({ viewport: { width: 128, height: 128 } });
await page.setContent(`<style>html,body{margin:0;background:transparent}</style>${readFileSync(here('logo.svg'), 'utf8')}`);
await page.locator('svg').screenshot({ path: here('../logo.png'), omitBackground: true });
await browser.close();
