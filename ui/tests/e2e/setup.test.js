import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { launch, openPage, FakeProgram, fail, screenshot, text } from './harness.js';
import { baseStatus } from '../fixtures.js';

let env;
before(async () => {
  env = await launch();
});
after(async () => {
  await env.close();
});

const FOUND = {
  wowRoot: 'C:\\Games\\World of Warcraft',
  versions: [{ name: '_retail_' }, { name: '_classic_' }],
  version: '_retail_',
  accounts: ['ACCOUNT1', 'ACCOUNT2'],
};

test('first run from welcome to done', async () => {
  const program = new FakeProgram(baseStatus());
  program.on('detect_wow', function detect() {
    Object.assign(this.status, FOUND);
    return this.status;
  });
  let polls = 0;
  program.on('link_poll', async function poll() {
    polls += 1;
    if (polls < 2) return 'pending';
    // The program emits the linked status before it answers.
    this.status.linked = true;
    await this.push();
    return 'ok';
  });
  program.on('set_autostart', () => fail('Acceso denegado. (os error 5)'));

  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.setup[data-step="welcome"]').waitFor();
    assert.deepEqual(program.names(), ['get_status', 'detect_wow']);
    assert.equal(await page.locator('.pill').count(), 0, 'no pill before onboarding');
    assert.equal(await page.locator('.tabs').count(), 0, 'no tabs before onboarding');
    assert.equal(await page.locator('.bullets li').count(), 3);
    await screenshot(page, 'setup-welcome');

    await page.click('[data-action="go:wow"]');
    await page.locator('.setup[data-step="wow"]').waitFor();
    assert.equal(await text(page, '.setup .ok'), 'WoW found in C:\\Games\\World of Warcraft (_retail_).');
    assert.equal(await text(page, '.setup .muted'), 'WoW accounts with the addon: ACCOUNT1, ACCOUNT2');
    assert.deepEqual(await page.locator('#version option').allTextContents(), ['_retail_', '_classic_']);
    await screenshot(page, 'setup-wow');

    await page.selectOption('#version', '_classic_');
    await program.waitForCall('set_version');
    assert.deepEqual(program.callsOf('set_version')[0].args, { name: '_classic_' });
    await page.locator('.setup .ok', { hasText: '(_classic_)' }).waitFor();

    await page.click('[data-action="go:link"]');
    await page.locator('.setup[data-step="link"]').waitFor();
    await page.click('[data-action="link:start"]');
    await page.locator('.code').waitFor();
    assert.equal(await text(page, '.code'), 'QH7-K2PX');
    assert.equal(await page.locator('[data-action="link:open"]').count(), 1);
    assert.equal(await page.locator('[data-action="link:start"]').count(), 0);
    await screenshot(page, 'setup-link-waiting');

    await page.click('[data-action="link:open"]');
    await program.waitForCall('link_open');

    // Pending, then ok: the setup moves on to the start-at-login step by itself.
    await page.locator('.setup[data-step="autostart"]').waitFor({ timeout: 12000 });
    assert.equal(polls, 2);
    const afterOk = program.names().slice(program.names().lastIndexOf('link_poll') + 1);
    assert.ok(afterOk.includes('get_status'), `get_status after ok: ${afterOk}`);
    assert.equal(await page.isChecked('#autostart'), false);
    await page.check('#autostart');
    // In the setup the box is not sent until the user goes on.
    assert.equal(program.callsOf('set_autostart').length, 0);
    await screenshot(page, 'setup-autostart');

    await page.click('[data-action="autostart:next"]');
    await page.locator('.setup[data-step="done"]').waitFor();
    assert.deepEqual(program.callsOf('set_autostart').map((c) => c.args), [{ enabled: true }]);
    assert.equal(await text(page, '.error-line'), 'Something went wrong: Acceso denegado. (os error 5)');
    await screenshot(page, 'setup-done');

    // No further polling once linked.
    const pollsAtDone = program.callsOf('link_poll').length;
    await page.waitForTimeout(3500);
    assert.equal(program.callsOf('link_poll').length, pollsAtDone);

    await page.click('[data-action="finish:/farms"]');
    await program.waitForCall('open_web');
    const tail = program.names().slice(-2);
    assert.deepEqual(tail, ['finish_onboarding', 'open_web']);
    assert.deepEqual(program.callsOf('open_web')[0].args, { path: '/farms' });
    await page.locator('.tabs').waitFor();
    assert.equal(await page.locator('.setup').count(), 0);
    assert.equal(await page.locator('.error-line').count(), 0, 'the next command cleared the error line');
    assert.equal(await text(page, '.pill'), 'Synced');
    assert.equal(await page.locator('.tab.current').innerText(), 'Home');
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('a folder without the addon holds the setup at the game folder', async () => {
  const program = new FakeProgram(baseStatus({ ...FOUND, versions: [{ name: '_retail_' }] }));
  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.setup[data-step="welcome"]').waitFor();
    assert.deepEqual(program.names(), ['get_status'], 'a known folder is not detected again');
    await page.click('[data-action="go:wow"]');
    assert.equal(await page.locator('#version').count(), 0, 'no select for one version');
    await page.click('[data-action="go:link"]');
    await page.locator('.setup[data-step="link"]').waitFor();

    // The program now reports a folder without the addon, the version still set.
    await program.push({ ...program.status, needsAddon: true });
    await page.locator('.setup[data-step="wow"]').waitFor();
    assert.equal(await text(page, '.setup .warn'), "Quill Haven isn't in that folder. Install it and try again.");
    assert.equal(await page.locator('[data-action="go:link"]').count(), 0, 'no continue button');
    await screenshot(page, 'setup-needs-addon');
    await page.click('[data-action="curseforge"]');
    await program.waitForCall('open_curseforge');

    // A cancelled dialog sends nothing.
    program.folder = null;
    await page.click('[data-action="choose"]');
    await page.waitForTimeout(200);
    assert.equal(program.callsOf('set_wow_folder').length, 0);

    // A folder without the addon: "needs_addon" in the error line, and the drawn
    // status as it was, although the program has stored the folder meanwhile.
    program.on('set_wow_folder', function choose({ path }) {
      Object.assign(this.status, { wowRoot: path, version: null, needsAddon: true });
      fail('needs_addon');
    });
    program.folder = 'D:\\Juegos\\Vacío';
    await program.push({ ...program.status, wowRoot: null, version: null, needsAddon: false });
    assert.equal(await text(page, '.setup .warn'), "I can't find WoW. Choose its folder.");
    const callsBefore = program.calls.length;
    await page.click('[data-action="choose"]');
    await page.locator('.error-line').waitFor();
    assert.deepEqual(program.callsOf('set_wow_folder')[0].args, { path: 'D:\\Juegos\\Vacío' });
    assert.equal(await text(page, '.error-line'), 'Something went wrong: needs_addon');
    await page.waitForTimeout(200);
    assert.deepEqual(program.names().slice(callsBefore), ['set_wow_folder'], 'no status fetched after the failure');
    assert.equal(await text(page, '.setup .warn'), "I can't find WoW. Choose its folder.");
    assert.equal(await page.locator('[data-action="curseforge"]').count(), 0);

    // The program's next status shows the folder without the addon.
    await program.push();
    await page.locator('.setup .warn', { hasText: "Quill Haven isn't in that folder." }).waitFor();
    assert.equal(await page.locator('[data-action="curseforge"]').count(), 1);
    assert.equal(await text(page, '.error-line'), 'Something went wrong: needs_addon');

    await page.click('[data-action="detect"]');
    await program.waitForCall('detect_wow');
    await page.locator('.error-line').waitFor({ state: 'detached' });

    // Once the addon is there the setup goes back to where the user was.
    await program.push({ ...program.status, ...FOUND, versions: [{ name: '_retail_' }], needsAddon: false });
    await page.locator('.setup[data-step="link"]').waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

// From the welcome to a link attempt, for a status with a usable folder.
async function startLinking(page) {
  await page.locator('.setup[data-step="welcome"]').waitFor();
  await page.click('[data-action="go:wow"]');
  await page.click('[data-action="go:link"]');
  await page.click('[data-action="link:start"]');
}

test('start-at-login texts name Windows only on Windows', async () => {
  const program = new FakeProgram(baseStatus({
    ...FOUND, versions: [{ name: '_retail_' }], linked: true, platform: 'linux', language: 'es',
  }));
  program.on('link_poll', () => 'ok');
  const { page, problems, close } = await openPage(env, program);
  try {
    await startLinking(page);
    await page.locator('.setup[data-step="autostart"]').waitFor({ timeout: 10000 });
    assert.equal(await text(page, '.setup h1'), 'Arrancar al iniciar sesión');
    assert.equal(await text(page, '.setup .check'), 'Abrir Quill Haven al iniciar sesión (en la bandeja)');
    await program.push({ ...program.status, language: 'en' });
    assert.equal(await text(page, '.setup h1'), 'Start when you log in');
    assert.equal(await text(page, '.setup .check'), 'Open Quill Haven when you log in (in the tray)');
    await program.push({ ...program.status, platform: 'windows' });
    assert.equal(await text(page, '.setup h1'), 'Start with Windows');
    assert.equal(await text(page, '.setup .check'), 'Open Quill Haven when Windows starts (in the tray)');

    await page.click('[data-action="autostart:next"]');
    await page.click('[data-action="finish"]');
    await page.click('[data-action="view:settings"]');
    assert.equal(await text(page, '.settings .check'), 'Open when Windows starts');
    await program.push({ ...program.status, platform: 'linux' });
    assert.equal(await text(page, '.settings .check'), 'Open when you log in');
    await program.push({ ...program.status, language: 'es' });
    assert.equal(await text(page, '.settings .check'), 'Abrir al iniciar sesión');
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('an expired code offers a new one and a failed poll keeps polling', async () => {
  const program = new FakeProgram(baseStatus({ ...FOUND, versions: [{ name: '_retail_' }] }));
  const answers = ['pending', null, 'expired'];
  program.on('link_poll', () => {
    const next = answers.shift();
    if (next === null) fail('No hay conexión con el servidor');
    return next;
  });
  const { page, problems, close } = await openPage(env, program);
  try {
    await startLinking(page);
    await page.locator('.code').waitFor();

    await page.locator('.error-line').waitFor({ timeout: 10000 });
    assert.equal(await text(page, '.error-line'), 'Something went wrong: No hay conexión con el servidor');
    assert.equal(await text(page, '.code'), 'QH7-K2PX', 'the code stays while polling fails');

    await page.locator('.setup .warn').waitFor({ timeout: 10000 });
    assert.equal(await text(page, '.setup .warn'), 'The code has expired.');
    assert.equal(await page.locator('.code').count(), 0);
    assert.equal(await text(page, '[data-action="link:start"]'), 'Get a new code');
    const polls = program.callsOf('link_poll').length;
    assert.equal(polls, 3);
    assert.equal(program.callsOf('get_status').length, 1, 'a failed poll fetches no status');
    await page.waitForTimeout(3500);
    assert.equal(program.callsOf('link_poll').length, polls, 'polling stopped');

    program.on('link_start', () => ({ code: 'ZZ9-PLRL', linkUrl: 'http://127.0.0.1:9/link', expiresIn: 600 }));
    await page.click('[data-action="link:start"]');
    await page.locator('.code', { hasText: 'ZZ9-PLRL' }).waitFor();
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});
