process.env.TZ = 'UTC';

import { test } from 'node:test';
import assert from 'node:assert/strict';

import { TEXTS } from '../../texts.js';
import {
  esc, markup, translator, split_action, step_guard, warnings, pending_count, status_pill, ago_text,
  house_label, price_rows, time_text, community_text, app_version_text, update_banner, update_check_text,
  failure_text, start_at_login_key, initial_state, page_holds,
} from '../../logic.js';
import { baseStatus, lastSync, account } from '../fixtures.js';

const en = translator('en');
const es = translator('es');

test('both tables hold the same keys, none of them empty', () => {
  assert.deepEqual(Object.keys(TEXTS.es).sort(), Object.keys(TEXTS.en).sort());
  for (const lang of ['es', 'en']) {
    for (const [key, text] of Object.entries(TEXTS[lang])) {
      assert.ok(text.trim().length > 0, `${lang} ${key}`);
    }
  }
});

test('translator picks the table, falls back to English, then to the key', () => {
  const cases = [
    ['es', 'pill.ok', 'Sincronizado'],
    ['en', 'pill.ok', 'Synced'],
    ['fr', 'pill.ok', 'Synced'],
    ['', 'pill.ok', 'Synced'],
    [undefined, 'pill.ok', 'Synced'],
    ['es', 'no.such.key', 'no.such.key'],
  ];
  for (const [lang, key, want] of cases) assert.equal(translator(lang).t(key), want, `${lang} ${key}`);
  assert.equal(translator('fr').lang, 'en');

  // A key that only English knows is still found from Spanish.
  TEXTS.en['only.english'] = 'Only {n}';
  try {
    assert.equal(es.t('only.english', { n: 3 }), 'Only 3');
  } finally {
    delete TEXTS.en['only.english'];
  }
});

test('placeholders are filled in one pass, every occurrence, without expanding parameters', () => {
  assert.equal(en.t('ago.min', { n: 5 }), '5 min ago');
  assert.equal(en.t('status.accountError', { name: '{error}', error: 'boom' }),
    '{error}: nothing was uploaded from this account. boom');
  assert.equal(en.t('wow.found', { path: "$& $' $1", version: '_retail_' }), "WoW found in $& $' $1 (_retail_).");
  // A placeholder without a parameter stays as written.
  assert.equal(en.t('wow.found', { path: 'C:\\WoW' }), 'WoW found in C:\\WoW ({version}).');
  TEXTS.en['twice.key'] = '{n} and {n}';
  try {
    assert.equal(en.t('twice.key', { n: 7 }), '7 and 7');
  } finally {
    delete TEXTS.en['twice.key'];
  }
});

test('escaping writes the five special characters as references', () => {
  assert.equal(esc(`<img src=x onerror="a('&')">`), '&lt;img src=x onerror=&quot;a(&#39;&amp;&#39;)&quot;&gt;');
  assert.equal(esc(null), '');
  assert.equal(esc(42), '42');
  // Table text and parameters are escaped on their own; ready mark-up passes once.
  assert.equal(en.html('wow.accounts', { list: '<b>&' }), 'WoW accounts with the addon: &lt;b&gt;&amp;');
  assert.equal(en.html('wow.accounts', { list: markup('a&amp;b, c') }), 'WoW accounts with the addon: a&amp;b, c');
  assert.equal(en.html('problem.offline'), 'Can&#39;t reach the server.');
});

test('actions split at the first colon', () => {
  const cases = [
    ['detect', ['detect', '']],
    ['go:wow', ['go', 'wow']],
    ['web:/farms#wanted', ['web', '/farms#wanted']],
    ['finish:/farms', ['finish', '/farms']],
    ['web:a:b', ['web', 'a:b']],
    ['web:', ['web', '']],
  ];
  for (const [action, want] of cases) assert.deepEqual(split_action(action), want, action);
});

test('step guard holds the setup at the folder and at the link', () => {
  const usable = { version: '_retail_', needsAddon: false };
  const cases = [
    // step, status fields, drawn step
    ['welcome', { version: null, linked: false }, 'welcome'],
    ['wow', { version: null, linked: false }, 'wow'],
    ['link', { version: null, linked: false }, 'wow'],
    ['done', { version: null, linked: true }, 'wow'],
    ['autostart', { version: '_retail_', needsAddon: true, linked: true }, 'wow'],
    ['link', { ...usable, linked: false }, 'link'],
    ['autostart', { ...usable, linked: false }, 'link'],
    ['done', { ...usable, linked: false }, 'link'],
    ['autostart', { ...usable, linked: true }, 'autostart'],
    ['done', { ...usable, linked: true }, 'done'],
    ['welcome', { ...usable, linked: true }, 'welcome'],
  ];
  for (const [step, fields, want] of cases) {
    assert.equal(step_guard(step, baseStatus(fields)), want, `${step} ${JSON.stringify(fields)}`);
  }
});

test('warnings come in order without duplicates', () => {
  const cases = [
    ['nothing wrong', baseStatus({ linked: true }), []],
    ['not linked, no report', baseStatus({ linked: false }), ['This PC is no longer linked. Link it again.']],
    ['not linked and needsLink problem once',
      baseStatus({ linked: false, last: lastSync({ problem: { kind: 'needsLink' } }) }),
      ['This PC is no longer linked. Link it again.']],
    ['problem detail is not shown',
      baseStatus({ linked: true, last: lastSync({ problem: { kind: 'offline', detail: 'timeout <x>' } }) }),
      ["Can't reach the server."]],
    ['accounts after the problem, update before error, same error once',
      baseStatus({
        linked: true,
        last: lastSync({
          problem: { kind: 'writeFailed', detail: 'disk' },
          accounts: [
            account({ name: '_retail_/A', error: 'bad file' }),
            account({ name: '_retail_/B', updateApp: true, error: 'newer format' }),
            account({ name: '_retail_/A', error: 'bad file' }),
            account({ name: '_retail_/C' }),
          ],
        }),
      }),
      ["Couldn't write QuillhavenData.",
        '_retail_/A: nothing was uploaded from this account. bad file',
        '_retail_/B: the addon saves in a newer format. Update the app.']],
  ];
  for (const [name, status, want] of cases) {
    assert.deepEqual(warnings(status, en), want, name);
  }
  const kinds = {
    offline: 'problem.offline', needsLink: 'problem.needsLink', sharingOff: 'problem.sharingOff',
    updateApp: 'problem.updateApp', writeFailed: 'problem.writeFailed', other: 'problem.other',
  };
  for (const [kind, key] of Object.entries(kinds)) {
    const status = baseStatus({ linked: true, last: lastSync({ problem: { kind } }) });
    assert.deepEqual(warnings(status, es), [es.t(key)], kind);
  }
});

test('pending count skips accounts with an error', () => {
  const status = baseStatus({
    last: lastSync({
      accounts: [
        account({ pending: 3 }),
        account({ pending: 5, error: 'unreadable' }),
        account({ pending: 4, updateApp: true, error: 'newer' }),
        account({ pending: 2 }),
      ],
    }),
  });
  assert.equal(pending_count(status), 5);
  assert.equal(pending_count(baseStatus({ last: null })), 0);
});

test('status pill', () => {
  const cases = [
    [{ onboarded: false }, [], null],
    [{ onboarded: true, linked: false, syncing: true }, [], { key: 'pill.unlinked', tone: 'warn' }],
    [{ onboarded: true, linked: true, syncing: true }, ['x'], { key: 'pill.syncing', tone: 'busy' }],
    [{ onboarded: true, linked: true }, ['x'], { key: 'pill.warn', tone: 'warn' }],
    [{ onboarded: true, linked: true }, [], { key: 'pill.ok', tone: 'ok' }],
    // A folder without the addon syncs nothing, whatever else the status says.
    [{ onboarded: true, linked: true, needsAddon: true }, [], { key: 'pill.warn', tone: 'warn' }],
    [{ onboarded: true, linked: true, needsAddon: true, syncing: true }, [], { key: 'pill.syncing', tone: 'busy' }],
  ];
  for (const [fields, warns, want] of cases) assert.deepEqual(status_pill(baseStatus(fields), warns), want);
});

test('ago text', () => {
  const cases = [
    [-30, 'a few seconds ago'],
    [0, 'a few seconds ago'],
    [59, 'a few seconds ago'],
    [60, '1 min ago'],
    [3599, '59 min ago'],
    [3600, '1 h ago'],
    [47 * 3600 + 59 * 60, '47 h ago'],
    [48 * 3600, '2 days ago'],
    [3 * 86400 - 1, '2 days ago'],
    [10 * 86400, '10 days ago'],
  ];
  for (const [age, want] of cases) assert.equal(ago_text(age, en), want, String(age));
  assert.equal(ago_text(125, es), 'hace 2 min');
});

test('house label', () => {
  const cases = [
    ['gm14-Horde', 'PvP · Horde', 'JcJ · Horda'],
    ['gm15-Alliance', 'Normal · Alliance', 'Normal · Alianza'],
    ['gm16-Horde', 'RP · Horde', 'Rol · Horda'],
    ['gm18-Alliance', 'RP-PvP · Alliance', 'Rol-JcJ · Alianza'],
    ['gm3-Horde', 'Mode 3 · Horde', 'Modo 3 · Horda'],
    ['gm014-Horde', 'Mode 14 · Horde', 'Modo 14 · Horda'],
    ['gm14-horde', 'gm14-horde', 'gm14-horde'],
    ['gm-Horde', 'gm-Horde', 'gm-Horde'],
    ['xgm14-Horde', 'xgm14-Horde', 'xgm14-Horde'],
    ['gm14-Horde ', 'gm14-Horde ', 'gm14-Horde '],
    ['eu-1403-Horde', 'eu-1403-Horde', 'eu-1403-Horde'],
  ];
  for (const [key, wantEn, wantEs] of cases) {
    assert.equal(house_label(key, en), wantEn, key);
    assert.equal(house_label(key, es), wantEs, key);
  }
});

test('price rows: under 72 h, newest first, fresh under 6 h', () => {
  const now = 1_000_000;
  const status = baseStatus({
    last: lastSync({
      prices: [
        { ah: 'gm15-Alliance', time: now - 6 * 3600, items: 10, mine: false },
        { ah: 'gm14-Horde', time: now - 72 * 3600, items: 10, mine: true },
        { ah: 'odd-key', time: now - 72 * 3600 + 1, items: 3, mine: true },
        { ah: 'gm16-Horde', time: now - 6 * 3600 + 1, items: 1, mine: true },
      ],
    }),
  });
  assert.deepEqual(price_rows(status, now, en), [
    { text: 'RP · Horde: prices from 5 h ago · your scan', fresh: true },
    { text: "Normal · Alliance: prices from 6 h ago · another player's scan", fresh: false },
    { text: 'odd-key: prices from 2 days ago · your scan', fresh: false },
  ]);
  assert.deepEqual(price_rows(baseStatus({ last: null }), now, en), []);
  assert.deepEqual(price_rows(status, now + 100 * 3600, en), []);
});

test('time text shows the date only for another day', () => {
  const now = Date.UTC(2024, 4, 3, 12, 0) / 1000;
  const cases = [
    [Date.UTC(2024, 4, 3, 7, 5) / 1000, 'es', '07:05'],
    [Date.UTC(2024, 4, 3, 7, 5) / 1000, 'en', '07:05 AM'],
    [Date.UTC(2024, 4, 3, 0, 0) / 1000, 'es', '00:00'],
    [Date.UTC(2024, 4, 2, 23, 59) / 1000, 'es', '2/5/2024 23:59'],
    [Date.UTC(2024, 4, 4, 9, 30) / 1000, 'en', '5/4/2024 09:30 AM'],
  ];
  for (const [unix, lang, want] of cases) assert.equal(time_text(unix, lang, now), want, `${unix} ${lang}`);
});

test('community text', () => {
  const cases = [
    [null, null],
    [lastSync({ farmsReceived: null, member: true }), null],
    [lastSync({ farmsReceived: 0, member: null }), "0 · this week's free ones"],
    [lastSync({ farmsReceived: 12, member: false }), "12 · this week's free ones"],
    [lastSync({ farmsReceived: 250, member: true }), '250 · member'],
  ];
  for (const [last, want] of cases) assert.equal(community_text(baseStatus({ last }), en), want);
});

test('app version text adds the build time of a development build', () => {
  assert.equal(app_version_text(baseStatus({ appVersion: '0.1.9', buildTime: null }), en), '0.1.9');
  const built = Date.UTC(2024, 0, 7, 8, 3) / 1000;
  assert.equal(app_version_text(baseStatus({ appVersion: '0.1.9', buildTime: built }), en),
    '0.1.9 · development, built 07/01 08:03');
  assert.equal(app_version_text(baseStatus({ appVersion: '0.1.9', buildTime: built }), es),
    '0.1.9 · desarrollo, compilada 07/01 08:03');
});

test('update banner', () => {
  assert.equal(update_banner(baseStatus({ updateReady: null }), false), null);
  assert.equal(update_banner(baseStatus({ updateReady: null }), true), null);
  assert.deepEqual(update_banner(baseStatus({ updateReady: '0.2.0' }), false), { kind: 'ready', version: '0.2.0' });
  assert.deepEqual(update_banner(baseStatus({ updateReady: '0.2.0' }), true), { kind: 'installing' });
});

test('update check text', () => {
  const cases = [
    [{ state: 'idle' }, null],
    [{ state: 'checking' }, 'Checking…'],
    [{ state: 'latest' }, 'You have the latest version.'],
    [{ state: 'found', version: '0.2.0' }, 'Installing version 0.2.0…'],
    [{ state: 'error', error: 'dev' }, "The development app doesn't check for updates."],
    [{ state: 'error', error: 'no_key' }, "The development app doesn't check for updates."],
    [{ state: 'error', error: 'timeout' }, "Couldn't check: timeout"],
  ];
  for (const [check, want] of cases) assert.equal(update_check_text(check, en), want, JSON.stringify(check));
});

test('failure text of what the bridge rejects with', () => {
  assert.equal(failure_text('needs_addon'), 'needs_addon');
  assert.equal(failure_text(new Error('expired')), 'expired');
  assert.equal(failure_text(404), '404');
});

test('start-at-login texts name Windows only on Windows', () => {
  const cases = [
    // platform, key, English
    ['windows', 'autostart.title', 'Start with Windows'],
    ['windows', 'autostart.label', 'Open Quill Haven when Windows starts (in the tray)'],
    ['windows', 'settings.autostart', 'Open when Windows starts'],
    ['linux', 'autostart.title', 'Start when you log in'],
    ['linux', 'autostart.label', 'Open Quill Haven when you log in (in the tray)'],
    ['linux', 'settings.autostart', 'Open when you log in'],
    [null, 'settings.autostart', 'Open when you log in'],
    ['linux', 'autostart.next', 'Continue'],
  ];
  for (const [platform, key, want] of cases) {
    assert.equal(en.t(start_at_login_key(key, baseStatus({ platform }))), want, `${platform} ${key}`);
  }
  const linux = baseStatus({ platform: 'linux' });
  assert.equal(es.t(start_at_login_key('autostart.title', linux)), 'Arrancar al iniciar sesión');
  assert.equal(es.t(start_at_login_key('autostart.label', linux)), 'Abrir Quill Haven al iniciar sesión (en la bandeja)');
  assert.equal(es.t(start_at_login_key('settings.autostart', linux)), 'Abrir al iniciar sesión');
  assert.equal(es.t(start_at_login_key('settings.autostart', baseStatus())), 'Abrir al iniciar Windows');
});

test('the page holds something only when a fresh page would draw another screen from the same status', () => {
  const setup = baseStatus({ onboarded: false });
  const home = baseStatus({ onboarded: true, linked: true });
  const cases = [
    // what differs from a fresh page, the current status, held
    ['nothing: the setup at its start', {}, setup, false],
    ['nothing: home', {}, home, false],
    ['nothing: no status yet', {}, null, false],
    ['a setup step', { step: 'wow' }, setup, true],
    ['a setup step, no status yet', { step: 'link' }, null, true],
    // Once onboarded the step is not drawn any more.
    ['a step left from the setup', { step: 'done' }, home, false],
    ['the settings view', { view: 'settings' }, home, true],
    ['a waiting link attempt', { step: 'link', link: { answer: { code: 'QH7-K2PX' }, state: 'waiting' } }, setup, true],
    ['a waiting link attempt on its own', { link: { answer: { code: 'QH7-K2PX' }, state: 'waiting' } }, home, true],
    ['an expired link attempt', { link: { answer: { code: 'QH7-K2PX' }, state: 'expired' } }, home, true],
    ['the unlink confirmation', { unlinkAsk: true }, home, true],
    ['relinking', { relinking: true, step: 'link' }, home, true],
    ['relinking on its own', { relinking: true }, home, true],
    ['an error line', { error: 'Something went wrong: needs_addon' }, setup, true],
    ['an empty error line', { error: '' }, home, true],
    ['an install requested', { installRequested: true }, home, true],
    ['an update check running', { check: { state: 'checking' } }, home, true],
    ['an update check found', { check: { state: 'found', version: '0.2.0' } }, home, true],
    ['an update check latest', { check: { state: 'latest' } }, home, true],
    ['an update check failed', { check: { state: 'error', error: 'timeout' } }, home, true],
    // The status and the translator come back with the next status.
    ['another language', { tr: es }, { ...home, language: 'es' }, false],
  ];
  for (const [name, changed, status, want] of cases) {
    const st = { ...initial_state(), status, ...changed };
    assert.equal(page_holds(st), want, name);
  }
});
