// Pure rules of the page: no DOM, no bridge, no clock of their own. Everything
// that depends on "now" takes it as Unix seconds so it can be tested.

import { TEXTS } from './texts.js';

export const STEPS = ['welcome', 'wow', 'link', 'autostart', 'done'];

const HTML_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Every text from a status record or a table goes through here before it
// reaches the mark-up.
export function esc(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

// One pass over the template, so a parameter that itself contains "{other}"
// or "$&" is inserted as it is and never expanded again.
function fill(template, params, convert) {
  if (!params) return template;
  return template.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) =>
    Object.prototype.hasOwnProperty.call(params, name) ? convert(params[name]) : whole);
}

// Raw mark-up accepted as a parameter of `html` without escaping it again.
export function markup(text) {
  return { markup: String(text) };
}

export function translator(language) {
  const lang = language === 'es' ? 'es' : 'en';
  const table = TEXTS[lang];
  const lookup = (key) => {
    if (Object.prototype.hasOwnProperty.call(table, key)) return table[key];
    if (Object.prototype.hasOwnProperty.call(TEXTS.en, key)) return TEXTS.en[key];
    return key;
  };
  return {
    lang,
    // Plain text with the parameters filled in.
    t: (key, params) => fill(lookup(key), params, (v) => String(v)),
    // Mark-up: the table text and each parameter escaped on their own.
    html: (key, params) =>
      fill(esc(lookup(key)), params, (v) => (v && typeof v === 'object' && 'markup' in v ? v.markup : esc(v))),
  };
}

// "verb" or "verb:argument", split at the first colon.
export function split_action(action) {
  const text = String(action ?? '');
  const at = text.indexOf(':');
  return at < 0 ? [text, ''] : [text.slice(0, at), text.slice(at + 1)];
}

// The page state as a fresh page starts it: nothing but the current status and the
// translator is ever drawn from anything else.
export function initial_state() {
  return {
    status: null,
    tr: translator('en'),
    step: 'welcome',
    view: 'status',
    link: { answer: null, state: 'idle' },
    unlinkAsk: false,
    relinking: false,
    error: null,
    installRequested: false,
    check: { state: 'idle' },
    // What the user has typed or ticked but not sent yet, kept across redraws.
    drafts: {},
  };
}

// Whether the page holds something that a fresh page would not draw again from the same
// status. While it does, the program keeps the page of a hidden window.
export function page_holds(st) {
  return (st.step !== 'welcome' && st.status?.onboarded !== true) ||
    st.view !== 'status' ||
    st.link.state !== 'idle' ||
    st.unlinkAsk ||
    st.relinking ||
    st.error !== null ||
    st.installRequested ||
    st.check.state !== 'idle';
}

export function has_usable_version(status) {
  return status.version != null && !status.needsAddon;
}

// The step actually drawn: the setup is held at the game folder while no usable
// version exists, and at the link while the PC is not linked.
export function step_guard(step, status) {
  const at = STEPS.indexOf(step);
  if (at > STEPS.indexOf('wow') && !has_usable_version(status)) return 'wow';
  if (at > STEPS.indexOf('link') && !status.linked) return 'link';
  return step;
}

const PROBLEM_KEYS = {
  offline: 'problem.offline',
  needsLink: 'problem.needsLink',
  sharingOff: 'problem.sharingOff',
  updateApp: 'problem.updateApp',
  writeFailed: 'problem.writeFailed',
  other: 'problem.other',
};

// The warning texts, first occurrence kept.
export function warnings(status, tr) {
  const out = [];
  const add = (text) => {
    if (!out.includes(text)) out.push(text);
  };
  if (!status.linked) add(tr.t('problem.needsLink'));
  const last = status.last;
  if (last) {
    const problem = last.problem;
    if (problem && typeof problem === 'object') {
      const key = PROBLEM_KEYS[problem.kind] ?? 'problem.other';
      add(tr.t(key));
    }
    for (const account of last.accounts ?? []) {
      if (account.updateApp) add(tr.t('status.accountUpdate', { name: account.name }));
      else if (account.error != null) add(tr.t('status.accountError', { name: account.name, error: account.error }));
    }
  }
  return out;
}

// Sessions still waiting, not counting accounts that were skipped.
export function pending_count(status) {
  let n = 0;
  for (const account of status.last?.accounts ?? []) {
    if (account.error == null) n += Number(account.pending) || 0;
  }
  return n;
}

// The header pill, or null before onboarding is finished. A game folder without
// the addon syncs nothing, so it is never "synced".
export function status_pill(status, warningList) {
  if (!status.onboarded) return null;
  if (!status.linked) return { key: 'pill.unlinked', tone: 'warn' };
  if (status.syncing) return { key: 'pill.syncing', tone: 'busy' };
  if (warningList.length > 0 || status.needsAddon) return { key: 'pill.warn', tone: 'warn' };
  return { key: 'pill.ok', tone: 'ok' };
}

export function ago_text(age, tr) {
  const s = Math.max(0, Math.floor(Number(age) || 0));
  if (s < 60) return tr.t('ago.now');
  if (s < 3600) return tr.t('ago.min', { n: Math.floor(s / 60) });
  if (s < 48 * 3600) return tr.t('ago.h', { n: Math.floor(s / 3600) });
  return tr.t('ago.days', { n: Math.floor(s / 86400) });
}

const HOUSE_MODES = { 14: 'house.pvp', 15: 'house.normal', 16: 'house.rp', 18: 'house.rppvp' };

export function house_label(key, tr) {
  const m = /^gm([0-9]+)-(Alliance|Horde)$/.exec(String(key));
  if (!m) return String(key);
  const digits = m[1];
  const known = Object.prototype.hasOwnProperty.call(HOUSE_MODES, digits) ? HOUSE_MODES[digits] : null;
  const mode = known ? tr.t(known) : tr.t('house.other', { n: Number(digits) });
  const faction = tr.t(m[2] === 'Horde' ? 'house.horde' : 'house.alliance');
  return `${mode} · ${faction}`;
}

const SHOWN_FOR = 72 * 3600;
const FRESH_FOR = 6 * 3600;

// The price lines of the home view, newest first.
export function price_rows(status, now, tr) {
  const houses = (status.last?.prices ?? [])
    .map((p) => ({ p, age: now - Number(p.time) }))
    .filter(({ age }) => age < SHOWN_FOR);
  houses.sort((a, b) => Number(b.p.time) - Number(a.p.time));
  return houses.map(({ p, age }) => ({
    text: tr.t('prices.row', {
      house: house_label(p.ah, tr),
      ago: ago_text(age, tr),
      who: tr.t(p.mine ? 'prices.mine' : 'prices.other'),
    }),
    fresh: age < FRESH_FOR,
  }));
}

function same_local_day(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Hours and minutes in the page language's format; the date goes in front when
// the time is not today.
export function time_text(unix, lang, now) {
  const when = new Date(Number(unix) * 1000);
  const time = when.toLocaleTimeString(lang, { hour: '2-digit', minute: '2-digit' });
  if (same_local_day(when, new Date(Number(now) * 1000))) return time;
  return `${when.toLocaleDateString(lang)} ${time}`;
}

export function community_text(status, tr) {
  const last = status.last;
  if (!last || last.farmsReceived == null) return null;
  return `${last.farmsReceived} · ${tr.t(last.member === true ? 'status.member' : 'status.weekly')}`;
}

const two = (n) => String(n).padStart(2, '0');

export function app_version_text(status, tr) {
  if (status.buildTime == null) return String(status.appVersion ?? '');
  const d = new Date(Number(status.buildTime) * 1000);
  const time = `${two(d.getDate())}/${two(d.getMonth() + 1)} ${two(d.getHours())}:${two(d.getMinutes())}`;
  return `${status.appVersion} · ${tr.t('settings.devBuild', { time })}`;
}

// What the update banner shows: null, the ready line with its button, or the
// installing line.
export function update_banner(status, installRequested) {
  if (status.updateReady == null) return null;
  if (!installRequested) return { kind: 'ready', version: status.updateReady };
  return { kind: 'installing' };
}

export function update_check_text(check, tr) {
  switch (check.state) {
    case 'checking':
      return tr.t('updates.checking');
    case 'latest':
      return tr.t('updates.latest');
    case 'found':
      return tr.t('updates.found', { version: check.version });
    case 'error':
      return check.error === 'dev' || check.error === 'no_key'
        ? tr.t('updates.dev')
        : tr.t('updates.error', { error: check.error });
    default:
      return null;
  }
}

// The text of a failure as the bridge hands it over.
export function failure_text(failure) {
  if (typeof failure === 'string') return failure;
  if (failure && typeof failure.message === 'string') return failure.message;
  return String(failure);
}

// The start-at-login texts name Windows; elsewhere the program starts with the
// user's session.
const SESSION_KEYS = {
  'autostart.title': 'autostart.titleSession',
  'autostart.label': 'autostart.labelSession',
  'settings.autostart': 'settings.autostartSession',
};

export function start_at_login_key(key, status) {
  if (status.platform === 'windows' || !Object.prototype.hasOwnProperty.call(SESSION_KEYS, key)) return key;
  return SESSION_KEYS[key];
}
