// Builds the page's mark-up from the page state. Every text that comes from the
// status record or the language tables is escaped here.

import {
  esc, markup, step_guard, warnings, pending_count, status_pill, price_rows, time_text, community_text,
  app_version_text, update_banner, update_check_text, has_usable_version, start_at_login_key,
} from './logic.js';
import { ICONS } from './icons.js';

function button(action, label, cls = '', title = '') {
  const tip = title ? ` title="${title}"` : '';
  return `<button type="button" class="btn${cls ? ` ${cls}` : ''}" data-action="${esc(action)}"${tip}>${label}</button>`;
}

function linkButton(action, label, title = '') {
  const tip = title ? ` title="${title}"` : '';
  return `<button type="button" class="link" data-action="${esc(action)}"${tip}>${label}</button>`;
}

// The game folder has no addon yet: where to get it.
function needsAddonNote(h) {
  return `<p class="warn">${h('wow.needsAddon')}</p><p>${linkButton('curseforge', h('wow.getAddon'))}</p>`;
}

const checked = (on) => (on ? ' checked' : '');

function checkbox(id, on, label) {
  return `<label class="check"><input type="checkbox" id="${id}"${checked(on)}><span>${label}</span></label>`;
}

function versionSelect(s, h) {
  if (!Array.isArray(s.versions) || s.versions.length < 2) return '';
  const options = s.versions
    .map((v) => `<option value="${esc(v.name)}"${v.name === s.version ? ' selected' : ''}>${esc(v.name)}</option>`)
    .join('');
  return `<label class="field"><span>${h('settings.version')}</span><select id="version">${options}</select></label>`;
}

function header(m, warns) {
  const pill = status_pill(m.status, warns);
  const pillHtml = pill
    ? `<span class="pill tone-${pill.tone}"><span class="dot"></span>${m.tr.html(pill.key)}</span>`
    : '';
  return `<header class="top"><img class="logo" src="logo.png" alt="" width="32" height="32">` +
    `<span class="brand">Quill Haven</span>${pillHtml}</header>`;
}

function tabs(m) {
  const h = m.tr.html;
  const tab = (view, label) => {
    const current = m.view === view;
    return `<button type="button" class="tab${current ? ' current' : ''}" data-action="view:${view}"` +
      `${current ? ' aria-current="page"' : ''}>${label}</button>`;
  };
  return `<nav class="tabs">${tab('status', h('nav.home'))}${tab('settings', h('settings.title'))}</nav>`;
}

function banner(m) {
  const b = update_banner(m.status, m.installRequested);
  if (!b) return '';
  const h = m.tr.html;
  if (b.kind === 'ready') {
    return `<div class="banner"><strong>${h('update.ready', { version: b.version })}</strong>` +
      `<span class="sep">·</span>${button('update:install', h('update.restart'), 'primary small')}</div>`;
  }
  return `<div class="banner">${h('update.installing')}</div>`;
}

function restartNotice(m) {
  const h = m.tr.html;
  return `<div class="card notice"><strong>${h('restart.title')}</strong><p>${h('restart.text')}</p>` +
    `<div class="actions">${button('restart:ok', h('restart.ok'))}</div></div>`;
}

function setupCard(m) {
  const s = m.status;
  const h = m.tr.html;
  const step = step_guard(m.step, s);
  let body = '';
  let actions = [];
  switch (step) {
    case 'welcome':
      body = `<h1>${h('welcome.title')}</h1><ul class="bullets"><li>${h('welcome.line1')}</li>` +
        `<li>${h('welcome.line2')}</li><li>${h('welcome.line3')}</li></ul>`;
      actions = [button('go:wow', h('welcome.start'), 'primary')];
      break;
    case 'wow': {
      const usable = has_usable_version(s);
      body = `<h1>${h('wow.title')}</h1>`;
      if (s.wowRoot != null && usable) {
        body += `<p class="ok">${h('wow.found', { path: s.wowRoot, version: s.version })}</p>`;
        const names = Array.isArray(s.accounts) ? s.accounts : [];
        body += names.length > 0
          ? `<p class="muted">${h('wow.accounts', { list: markup(names.map(esc).join(', ')) })}</p>`
          : `<p class="muted">${h('wow.noAccounts')}</p>`;
      } else if (s.needsAddon) {
        body += needsAddonNote(h);
      } else {
        body += `<p class="warn">${h('wow.notFound')}</p>`;
      }
      body += versionSelect(s, h);
      actions = [button('choose', h('wow.choose')), button('detect', h('wow.retry'))];
      if (usable) actions.push(button('go:link', h('autostart.next'), 'primary'));
      break;
    }
    case 'link':
      body = `<h1>${h('link.title')}</h1><p>${h('link.text')}</p><p class="muted">${h('link.uploads')}</p>`;
      if (m.link.state === 'waiting') {
        body += `<p class="code">${esc(m.link.answer?.code)}</p><p class="muted">${h('link.waiting')}</p>`;
        actions = [button('link:open', h('link.open'))];
      } else if (m.link.state === 'expired') {
        body += `<p class="warn">${h('link.expired')}</p>`;
        actions = [button('link:start', h('link.again'), 'primary')];
      } else {
        actions = [button('link:start', h('link.button'), 'primary')];
      }
      break;
    case 'autostart': {
      const on = m.drafts.autostart ?? s.autostart;
      body = `<h1>${h(start_at_login_key('autostart.title', s))}</h1>` +
        checkbox('autostart', on, h(start_at_login_key('autostart.label', s)));
      actions = [button('autostart:next', h('autostart.next'), 'primary')];
      break;
    }
    default:
      body = `<h1>${h('done.title')}</h1><p>${h('done.text')}</p>`;
      actions = [button('finish:/farms', h('done.farms'), 'primary'), button('finish', h('done.button'))];
  }
  return `<section class="card setup" data-step="${step}">${body}<div class="actions">${actions.join('')}</div></section>`;
}

function tile(path, icon, title, sub, tip, size) {
  const subHtml = sub ? `<span class="tile-sub">${sub}</span>` : '';
  return `<button type="button" class="tile ${size}" data-action="web:${path}" title="${tip}">` +
    `<span class="ext">${ICONS.external}</span><span class="icon">${icon}</span>` +
    `<span class="tile-text"><span class="tile-title">${title}</span>${subHtml}</span></button>`;
}

function homeView(m, warns) {
  const s = m.status;
  const tr = m.tr;
  const h = tr.html;
  const tip = h('links.web');
  const parts = [];
  if (!s.linked) parts.push(`<div class="actions lead">${button('relink', h('link.button'), 'primary')}</div>`);

  parts.push(`<div class="tiles big">` +
    tile('/routes', ICONS.routes, h('links.routes'), h('links.routesSub'), tip, 'big') +
    tile('/farms', ICONS.farms, h('links.farms'), h('links.farmsSub'), tip, 'big') +
    `</div><div class="tiles small">` +
    tile('/account', ICONS.account, h('links.account'), '', tip, 'small') +
    tile('/membership', ICONS.membership, h('links.membership'), '', tip, 'small') +
    `</div>`);

  parts.push(`<p class="credit">${h('home.farmCredit')} <span class="sep">·</span> ` +
    `${linkButton('web:/farms', h('home.farmCreditLinkSpots'), tip)}</p>`);

  const notes = [];
  if (s.needsAddon) {
    notes.push(needsAddonNote(h));
  }
  notes.push(...warns.map((w) => `<p class="warn">${esc(w)}</p>`));
  const pending = pending_count(s);
  if (pending > 0) notes.push(`<p>${h('status.pending', { n: pending })}</p>`);
  if (s.nextRetryAt != null) {
    notes.push(`<p class="muted">${h('status.retryAt', { time: time_text(s.nextRetryAt, tr.lang, m.now) })}</p>`);
  }
  if (notes.length > 0) parts.push(`<section class="card notes">${notes.join('')}</section>`);

  const rows = [];
  const row = (label, value) => rows.push(`<dt>${label}</dt><dd>${value}</dd>`);
  row(h('status.account'), h(s.linked ? 'status.linked' : 'status.notLinked'));
  let lastSync;
  if (s.syncing) lastSync = h('status.syncing');
  else if (s.last) lastSync = esc(time_text(s.last.at, tr.lang, m.now));
  else lastSync = h('status.never');
  row(h('status.lastSync'), lastSync);
  row(h('status.uploaded'), h('status.uploadedValue', { today: s.uploadedToday, total: s.uploadedTotal }));
  if (s.lastScan != null) row(h('status.lastScan'), esc(time_text(s.lastScan, tr.lang, m.now)));
  const community = community_text(s, tr);
  if (community != null) row(h('status.community'), esc(community));
  parts.push(`<section class="card status"><h2>${h('status.title')}</h2><dl class="rows">${rows.join('')}</dl></section>`);

  const prices = price_rows(s, m.now, tr);
  if (prices.length > 0) {
    const items = prices.map((p) => `<li${p.fresh ? ' class="fresh"' : ''}>${esc(p.text)}</li>`).join('');
    parts.push(`<section class="card prices"><h2>${h('prices.title')}</h2><ul class="price-rows">${items}</ul>` +
      `<p class="hint muted">${h('prices.reload')}</p></section>`);
  }
  return parts.join('');
}

function settingsCard(m) {
  const s = m.status;
  const tr = m.tr;
  const h = tr.html;
  const parts = [`<h2>${h('settings.title')}</h2>`];
  parts.push(`<div class="row folder"><span class="label">${h('settings.folder')}</span>` +
    `<code class="path">${s.wowRoot == null ? '—' : esc(s.wowRoot)}</code>` +
    `${button('choose', h('settings.change'), 'small')}</div>`);
  parts.push(versionSelect(s, h));
  parts.push(checkbox('autostart', s.autostart, h(start_at_login_key('settings.autostart', s))));
  parts.push(checkbox('autoupdate', s.autoUpdate, h('updates.auto')));
  parts.push(checkbox('goldbook', s.goldBook, h('settings.goldBook')));
  parts.push(`<p class="muted note">${h('settings.goldBookNote')}</p>`);
  const checkText = update_check_text(m.check, tr);
  parts.push(`<div class="row">${button('updates:check', h('updates.check'), 'small')}` +
    `<span class="muted check-text">${checkText == null ? '' : esc(checkText)}</span></div>`);
  const lang = tr.lang;
  parts.push(`<label class="field"><span>${h('settings.language')}</span><select id="language">` +
    `<option value="es"${lang === 'es' ? ' selected' : ''}>Español</option>` +
    `<option value="en"${lang === 'en' ? ' selected' : ''}>English</option></select></label>`);
  if (s.devBuild === true) {
    const server = m.drafts.server ?? s.server;
    parts.push(`<div class="row server"><label class="field"><span>${h('settings.server')}</span>` +
      `<input type="text" id="server" value="${esc(server)}" spellcheck="false"></label>` +
      `${button('server:save', h('settings.save'), 'small')}</div>`);
  }
  if (m.unlinkAsk) {
    parts.push(`<div class="confirm"><p>${h('unlink.question')}</p><div class="actions">` +
      button('unlink:delete', h('unlink.delete'), 'danger') + button('unlink:keep', h('unlink.keep')) +
      button('unlink:cancel', h('unlink.cancel')) + `</div></div>`);
  } else if (s.linked) {
    parts.push(`<div class="actions">${button('unlink:ask', h('settings.unlink'), 'danger')}</div>`);
  }
  parts.push(`<p class="muted app-version">${h('settings.appVersion')}: ${esc(app_version_text(s, tr))}</p>`);
  return `<section class="card settings">${parts.join('')}</section>`;
}

export function setup_shown(m) {
  return !m.status.onboarded || m.relinking;
}

// The whole page for the state m: { status, tr, step, view, link, unlinkAsk,
// relinking, error, installRequested, check, drafts, now }.
export function render(m) {
  if (!m.status) return '';
  const s = m.status;
  const warns = warnings(s, m.tr);
  const parts = [header(m, warns)];
  if (s.onboarded && !m.relinking) parts.push(tabs(m));
  parts.push(banner(m));
  if (s.restartWow === true && s.onboarded) parts.push(restartNotice(m));
  if (m.error != null) parts.push(`<p class="error-line" role="alert">${esc(m.error)}</p>`);
  if (setup_shown(m)) parts.push(setupCard(m));
  else if (m.view === 'settings') parts.push(settingsCard(m));
  else parts.push(homeView(m, warns));
  return parts.join('');
}
