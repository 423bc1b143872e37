import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';

import { launch, openPage, FakeProgram, fail, screenshot, text, nowSeconds } from './harness.js';
import { homeStatus, lastSync, account } from '../fixtures.js';

let env;
before(async () => {
  env = await launch();
});
after(async () => {
  await env.close();
});

// A home view with something in every card.
function busyHome(now, fields = {}) {
  return homeStatus({
    last: lastSync({
      at: now - 120,
      accounts: [
        account({ name: '_retail_/ACCOUNT1', pending: 4 }),
        account({ name: '_retail_/ACCOUNT2', pending: 9, error: 'no se puede leer Quillhaven.lua' }),
        account({ name: '_retail_/ACCOUNT3', pending: 1, updateApp: true, error: 'formato 9' }),
      ],
      member: true,
      farmsReceived: 42,
      prices: [
        { ah: 'gm15-Alliance', time: now - 7 * 3600, items: 900, mine: false },
        { ah: 'gm14-Horde', time: now - 20 * 60, items: 1200, mine: true },
        { ah: 'gm16-Horde', time: now - 80 * 3600, items: 5, mine: false },
      ],
      problem: { kind: 'offline', detail: 'connection refused' },
    }),
    nextRetryAt: now + 300,
    uploadedToday: 3,
    uploadedTotal: 128,
    lastScan: now - 3600,
    ...fields,
  });
}

test('home view: notes, status rows, prices, tiles and the restart notice', async () => {
  const now = nowSeconds();
  const program = new FakeProgram(busyHome(now, { restartWow: true }));
  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.card.status').waitFor();
    assert.equal(await text(page, '.pill'), 'Check the warnings');
    assert.equal(await page.locator('.pill.tone-warn').count(), 1);
    assert.deepEqual(await page.locator('.notes .warn').allInnerTexts(), [
      "Can't reach the server.",
      '_retail_/ACCOUNT2: nothing was uploaded from this account. no se puede leer Quillhaven.lua',
      '_retail_/ACCOUNT3: the addon saves in a newer format. Update the app.',
    ]);
    const notes = await text(page, '.notes');
    assert.match(notes, /4 sessions waiting to upload/);
    assert.match(notes, /Trying again at \d\d:\d\d( AM| PM)?\./);

    const rows = await page.locator('.rows dt, .rows dd').allInnerTexts();
    assert.deepEqual(rows.filter((_, i) => i % 2 === 0),
      ['Web account', 'Last sync', 'Farms uploaded', 'Last AH scan uploaded', 'Community farms']);
    assert.equal(rows[1], 'Linked');
    assert.equal(rows[5], '3 today · 128 in total');
    assert.equal(rows[9], '42 · member');

    assert.deepEqual(await page.locator('.price-rows li').allInnerTexts(), [
      'PvP · Horde: prices from 20 min ago · your scan',
      "Normal · Alliance: prices from 7 h ago · another player's scan",
    ]);
    assert.deepEqual(await page.locator('.price-rows li').evaluateAll((items) => items.map((li) => li.className)),
      ['fresh', '']);
    const fresh = await page.locator('.price-rows li.fresh').evaluate((li) => getComputedStyle(li).color);
    assert.equal(fresh, 'rgb(149, 200, 115)');

    assert.equal(await text(page, '.notice strong'), 'Restart WoW');
    await screenshot(page, 'home');

    for (const path of ['/routes', '/farms', '/account', '/membership']) {
      const tile = page.locator(`.tile[data-action="web:${path}"]`);
      assert.equal(await tile.getAttribute('title'), 'Opens in your browser');
      await tile.click();
    }
    await page.click('.credit [data-action="web:/farms"]');
    await program.waitForCall('open_web', 5);
    assert.deepEqual(program.callsOf('open_web').map((c) => c.args.path),
      ['/routes', '/farms', '/account', '/membership', '/farms']);

    await page.click('[data-action="restart:ok"]');
    await program.waitForCall('dismiss_restart');
    await page.locator('.notice').waitFor({ state: 'detached' });

    // A running sync: the busy pill pulses once every 1.2 s.
    await program.push({ ...program.status, syncing: true, last: null, nextRetryAt: null });
    await page.locator('.pill.tone-busy').waitFor();
    assert.equal(await text(page, '.pill'), 'Syncing…');
    assert.equal(await page.locator('.pill .dot').evaluate((d) => getComputedStyle(d).animationDuration), '1.2s');
    assert.equal(await page.locator('.notes').count(), 0, 'no notes card without content');
    assert.equal(await page.locator('.prices').count(), 0, 'no prices card without rows');
    assert.equal((await page.locator('.rows dd').allInnerTexts())[1], 'Syncing…');

    await program.push({ ...program.status, syncing: false });
    await page.locator('.pill.tone-ok').waitFor();
    assert.equal((await page.locator('.rows dd').allInnerTexts())[1], 'Never');
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('switching the language redraws everything in Spanish and back', async () => {
  const now = nowSeconds();
  const program = new FakeProgram(busyHome(now, { devBuild: true, buildTime: Date.UTC(2024, 0, 7, 8, 3) / 1000 }));
  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.card.status').waitFor();
    await page.click('[data-action="view:settings"]');
    await page.locator('.settings').waitFor();
    assert.equal(await page.inputValue('#language'), 'en');

    await page.selectOption('#language', 'es');
    await program.waitForCall('set_language');
    assert.deepEqual(program.callsOf('set_language')[0].args, { language: 'es' });
    await page.locator('.tab', { hasText: 'Inicio' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'es');
    assert.equal(await text(page, '.settings h2'), 'Ajustes');
    assert.equal(await page.inputValue('#language'), 'es');
    assert.equal(await text(page, '.app-version'), 'Versión de la app: 0.1.9 · desarrollo, compilada 07/01 08:03');
    await screenshot(page, 'settings-es');

    await page.click('[data-action="view:status"]');
    assert.equal(await text(page, '.pill'), 'Revisa los avisos');
    assert.equal((await page.locator('.notes .warn').allInnerTexts())[0], 'No hay conexión con el servidor.');
    assert.equal((await page.locator('.price-rows li').allInnerTexts())[0],
      'JcJ · Horda: precios de hace 20 min · tu escaneo');
    await screenshot(page, 'home-es');

    // A language the page has no table for draws English.
    await program.push({ ...program.status, language: 'fr' });
    await page.locator('.tab', { hasText: 'Home' }).waitFor();

    await page.click('[data-action="view:settings"]');
    await page.selectOption('#language', 'es');
    await page.locator('.tab', { hasText: 'Inicio' }).waitFor();
    await page.selectOption('#language', 'en');
    await page.locator('.tab', { hasText: 'Home' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('settings: folder, checkboxes, server field, unlink and relink', async () => {
  const program = new FakeProgram(homeStatus({
    devBuild: true,
    versions: [{ name: '_retail_' }, { name: '_ptr_' }],
  }));
  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.card.status').waitFor();
    await page.click('[data-action="view:settings"]');
    await page.locator('.settings').waitFor();
    assert.equal(await text(page, '.path'), 'C:\\Program Files (x86)\\World of Warcraft');
    assert.equal(await page.isChecked('#autoupdate'), true);
    assert.equal(await page.isChecked('#goldbook'), false);

    await page.check('#autostart');
    await page.uncheck('#autoupdate');
    await page.check('#goldbook');
    await page.selectOption('#version', '_ptr_');
    await program.waitForCall('set_version');
    assert.deepEqual(program.calls.slice(1).map((c) => [c.name, c.args]), [
      ['set_autostart', { enabled: true }],
      ['set_auto_update', { enabled: false }],
      ['set_gold_book', { enabled: true }],
      ['set_version', { name: '_ptr_' }],
    ]);

    program.folder = 'E:\\WoW';
    await page.click('[data-action="choose"]');
    await page.locator('.path', { hasText: 'E:\\WoW' }).waitFor();

    // What is typed in the server field survives a status event.
    await page.fill('#server', 'http://127.0.0.1:9999');
    await program.push();
    assert.equal(await page.inputValue('#server'), 'http://127.0.0.1:9999');
    await page.click('[data-action="server:save"]');
    await page.locator('.error-line').waitFor();
    assert.deepEqual(program.callsOf('set_server')[0].args, { server: 'http://127.0.0.1:9999' });
    assert.equal(await text(page, '.error-line'), 'Something went wrong: solo en desarrollo');

    await page.click('[data-action="unlink:ask"]');
    assert.equal(await text(page, '.confirm p'),
      'Also delete the community farms from the addon (QuillhavenData)?');
    await screenshot(page, 'settings-unlink');
    await page.click('[data-action="unlink:cancel"]');
    assert.equal(await page.locator('.confirm').count(), 0);
    await page.click('[data-action="unlink:ask"]');
    await page.click('[data-action="view:status"]');
    await page.click('[data-action="view:settings"]');
    assert.equal(await page.locator('.confirm').count(), 0, 'changing the view hides the confirmation');

    await page.click('[data-action="unlink:ask"]');
    await page.click('[data-action="unlink:keep"]');
    await program.waitForCall('unlink');
    assert.deepEqual(program.callsOf('unlink')[0].args, { deleteData: false });
    await page.locator('[data-action="unlink:ask"]').waitFor({ state: 'detached' });

    await page.click('[data-action="view:status"]');
    assert.equal(await text(page, '.pill'), 'Not linked');
    assert.equal(await text(page, '.notes .warn'), 'This PC is no longer linked. Link it again.');
    assert.equal((await page.locator('.rows dd').allInnerTexts())[0], 'Not linked');

    // Relinking shows the setup at the link step, the pill still there.
    await page.click('[data-action="relink"]');
    await page.locator('.setup[data-step="link"]').waitFor();
    assert.equal(await page.locator('.tabs').count(), 0);
    assert.equal(await page.locator('.pill').count(), 1);
    program.on('link_poll', function poll() {
      this.status.linked = true;
      return 'ok';
    });
    await page.click('[data-action="link:start"]');
    await page.locator('.setup[data-step="autostart"]').waitFor({ timeout: 10000 });
    assert.equal(await page.isChecked('#autostart'), true);
    await page.click('[data-action="autostart:next"]');
    await page.click('[data-action="finish"]');
    await page.locator('.tabs').waitFor();
    assert.equal(await page.locator('.tab.current').innerText(), 'Home');
    assert.equal(await text(page, '.pill'), 'Synced');
    assert.deepEqual(program.callsOf('open_web'), []);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('a folder without the addon shows at home with the CurseForge link', async () => {
  const program = new FakeProgram(homeStatus({ wowRoot: 'D:\\Juegos\\Vacío', version: null, needsAddon: true }));
  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.card.status').waitFor();
    assert.equal(await text(page, '.pill'), 'Check the warnings');
    assert.equal(await page.locator('.pill.tone-warn').count(), 1);
    assert.deepEqual(await page.locator('.notes .warn').allInnerTexts(),
      ["Quill Haven isn't in that folder. Install it and try again."]);
    assert.equal(await text(page, '.notes [data-action="curseforge"]'), 'Quill Haven on CurseForge');
    await screenshot(page, 'home-needs-addon');
    await page.click('.notes [data-action="curseforge"]');
    await program.waitForCall('open_curseforge');

    // Once the addon is there the warning goes and the pill is back to normal.
    await program.push({ ...program.status, version: '_retail_', needsAddon: false });
    await page.locator('.pill.tone-ok').waitFor();
    assert.equal(await page.locator('.notes').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('a failed command shows its text in the generic line and leaves the drawn status as it was', async () => {
  const program = new FakeProgram(homeStatus({ language: 'es' }));
  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.card.status').waitFor();
    const answers = ['no se ha podido abrir el navegador', 'bad_path', 'Acceso denegado. (os error 5)'];
    for (const answer of answers) {
      const callsBefore = program.calls.length;
      // What the program holds changes meanwhile; the page shows it once a status arrives.
      program.on('open_web', function openWeb() {
        this.status.linked = false;
        fail(answer);
      });
      await page.click('.tile[data-action="web:/routes"]');
      await page.locator('.error-line', { hasText: answer }).waitFor();
      assert.equal(await text(page, '.error-line'), `Algo ha fallado: ${answer}`);
      await page.waitForTimeout(200);
      assert.deepEqual(program.names().slice(callsBefore), ['open_web'], `${answer}: no status fetched`);
      assert.equal(await text(page, '.pill'), 'Sincronizado', answer);
      program.status.linked = true;
    }
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

test('the update banner leads to install_update', async () => {
  const program = new FakeProgram(homeStatus({ updateReady: '0.2.0' }));
  const { page, problems, close } = await openPage(env, program);
  try {
    await page.locator('.banner').waitFor();
    assert.equal(await text(page, '.banner strong'), 'Version 0.2.0 ready');
    await screenshot(page, 'home-update');
    await page.click('[data-action="update:install"]');
    await program.waitForCall('install_update');
    assert.equal(await text(page, '.banner'), 'It will install as soon as the sync finishes.');

    // The install ended without installing: the banner falls back, then offers
    // the update again when it is still there.
    await program.push({ ...program.status, updateReady: null });
    await page.locator('.banner').waitFor({ state: 'detached' });
    await program.push({ ...program.status, updateReady: '0.2.0' });
    await page.locator('[data-action="update:install"]').waitFor();

    // A manual check: a second press while it runs does nothing; a found
    // version is installed at once.
    let release;
    program.on('check_updates', () => new Promise((resolve) => { release = resolve; }));
    await page.click('[data-action="view:settings"]');
    assert.equal(await page.locator('#version').count(), 0, 'no select for one version');
    await page.click('[data-action="updates:check"]');
    await page.locator('.check-text', { hasText: 'Checking…' }).waitFor();
    await page.click('[data-action="updates:check"]');
    await page.waitForTimeout(200);
    assert.equal(program.callsOf('check_updates').length, 1);
    release('0.3.0');
    await program.waitForCall('install_update', 2);
    assert.equal(await text(page, '.check-text'), 'Installing version 0.3.0…');

    const cases = [
      [() => null, 'You have the latest version.'],
      [() => fail('no_key'), "The development app doesn't check for updates."],
      [() => fail('dev'), "The development app doesn't check for updates."],
      [() => fail('error sending request'), "Couldn't check: error sending request"],
    ];
    for (const [answer, shown] of cases) {
      program.on('check_updates', answer);
      await page.click('[data-action="updates:check"]');
      await page.locator('.check-text', { hasText: shown }).waitFor();
      assert.equal(await page.locator('.error-line').count(), 0, 'the error line is not used');
    }
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

const HOSTILE = `<img src=x onerror="window.__pwned=1">&amp;'"`;

test('texts from the program are shown as text', async () => {
  const now = nowSeconds();
  const status = homeStatus({
    onboarded: false,
    linked: false,
    wowRoot: `C:\\${HOSTILE}`,
    versions: [{ name: `_retail_${HOSTILE}` }, { name: '_classic_' }],
    version: `_retail_${HOSTILE}`,
    accounts: [HOSTILE, 'PLAIN'],
    devBuild: true,
    server: `http://x/${HOSTILE}`,
    updateReady: HOSTILE,
    appVersion: HOSTILE,
    last: lastSync({
      at: now - 60,
      accounts: [account({ name: HOSTILE, error: `<script>window.__pwned=2</script>` })],
      farmsReceived: 3,
      prices: [{ ah: HOSTILE, time: now, items: 1, mine: true }],
    }),
  });
  const program = new FakeProgram(status);
  program.on('link_start', () => ({ code: HOSTILE, linkUrl: 'http://127.0.0.1:9/', expiresIn: 600 }));
  program.on('set_wow_folder', () => fail(HOSTILE));
  const { page, problems, close } = await openPage(env, program);
  const noInjection = async () => {
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('#app img').count(), 1, 'only the logo');
    assert.equal(await page.locator('#app script').count(), 0);
  };
  try {
    await page.locator('.setup').waitFor();
    await page.click('[data-action="go:wow"]');
    assert.equal(await text(page, '.setup .ok'), `WoW found in C:\\${HOSTILE} (_retail_${HOSTILE}).`);
    assert.equal(await text(page, '.setup .muted'), `WoW accounts with the addon: ${HOSTILE}, PLAIN`);
    assert.equal(await page.inputValue('#version'), `_retail_${HOSTILE}`);
    assert.equal(await text(page, '.banner strong'), `Version ${HOSTILE} ready`);
    program.folder = HOSTILE;
    await page.click('[data-action="choose"]');
    await page.locator('.error-line').waitFor();
    assert.equal(await text(page, '.error-line'), `Something went wrong: ${HOSTILE}`);
    await page.click('[data-action="go:link"]');
    await page.click('[data-action="link:start"]');
    await page.locator('.code').waitFor();
    assert.equal(await page.locator('.code').innerText(), HOSTILE);
    await noInjection();

    await program.push({ ...program.status, onboarded: true, linked: true });
    await page.locator('.card.status').waitFor();
    assert.equal((await page.locator('.notes .warn').allInnerTexts())[0],
      `${HOSTILE}: nothing was uploaded from this account. <script>window.__pwned=2</script>`);
    assert.equal(await text(page, '.price-rows li'), `${HOSTILE}: prices from a few seconds ago · your scan`);
    await noInjection();

    await page.click('[data-action="view:settings"]');
    assert.equal(await text(page, '.path'), `C:\\${HOSTILE}`);
    assert.equal(await page.inputValue('#server'), `http://x/${HOSTILE}`);
    assert.equal(await text(page, '.app-version'), `App version: ${HOSTILE}`);
    await noInjection();
    assert.deepEqual(problems, []);
  } finally {
    await close();
  }
});

// Every screen at the smallest window, in both languages.
test('the page fits 400 x 520 without horizontal scrolling', async () => {
  const now = nowSeconds();
  const longPath = 'C:\\Program Files (x86)\\World of Warcraft\\AVeryLongFolderNameWithoutAnyBreakOpportunity';
  for (const language of ['en', 'es']) {
    const setup = homeStatus({
      language,
      onboarded: false,
      linked: false,
      wowRoot: longPath,
      versions: [{ name: '_retail_' }, { name: '_classic_era_ptr_' }],
      accounts: ['ACCOUNTNAMEWITHOUTSPACES12345678901234567890', 'B'],
    });
    const program = new FakeProgram(setup);
    program.on('link_start', () => ({ code: 'QH7-K2PX', linkUrl: 'http://127.0.0.1:9/', expiresIn: 600 }));
    const { page, problems, close } = await openPage(env, program, { width: 400, height: 520 });
    const fits = async (name) => {
      const sizes = await page.evaluate(() => ({
        scroll: document.documentElement.scrollWidth,
        client: document.documentElement.clientWidth,
      }));
      assert.ok(sizes.scroll <= sizes.client, `${language} ${name}: ${sizes.scroll} > ${sizes.client}`);
      await screenshot(page, `small-${language}-${name}`);
    };
    try {
      await page.locator('.setup[data-step="welcome"]').waitFor();
      await fits('welcome');
      await page.click('[data-action="go:wow"]');
      await fits('wow');
      await page.click('[data-action="go:link"]');
      await page.click('[data-action="link:start"]');
      await page.locator('.code').waitFor();
      await fits('link');
      await program.push({ ...program.status, linked: true, needsAddon: true });
      await page.locator('.setup .warn').waitFor();
      await fits('needs-addon');

      await program.push(busyHome(now, {
        language,
        wowRoot: longPath,
        versions: setup.versions,
        restartWow: true,
        updateReady: '0.2.0',
        devBuild: true,
        buildTime: now,
      }));
      await page.locator('.card.status').waitFor();
      await fits('home');
      // Tile titles wrap between words only, and stay inside their tiles.
      const titles = await page.evaluate(() => [...document.querySelectorAll('.tile-title')].map((title) => {
        const tile = title.closest('.tile').getBoundingClientRect();
        const box = title.getBoundingClientRect();
        const node = title.firstChild;
        const range = document.createRange();
        const split = [];
        for (const m of node.textContent.matchAll(/\S+/g)) {
          range.setStart(node, m.index);
          range.setEnd(node, m.index + m[0].length);
          if (range.getClientRects().length > 1) split.push(m[0]);
        }
        return { text: node.textContent, split, inside: box.left >= tile.left && box.right <= tile.right };
      }));
      for (const t of titles) {
        assert.deepEqual(t.split, [], `${language} "${t.text}" breaks inside a word`);
        assert.ok(t.inside, `${language} "${t.text}" leaves its tile`);
      }
      await page.click('[data-action="view:settings"]');
      await page.click('[data-action="unlink:ask"]');
      await fits('settings');
      assert.deepEqual(problems, []);
    } finally {
      await close();
    }
  }
});
