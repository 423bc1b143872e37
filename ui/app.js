// The page's behaviour: it keeps only the current screen and redraws everything
// from the latest status record.

import { translator, split_action, failure_text, initial_state, page_holds } from './logic.js';
import { render, setup_shown } from './view.js';

const LINK_POLL_MS = 3000;

// Commands whose answer is a status record.
const STATUS_COMMANDS = new Set([
  'get_status', 'detect_wow', 'set_wow_folder', 'set_version', 'set_language', 'set_autostart', 'set_gold_book',
  'set_auto_update', 'set_server', 'finish_onboarding', 'unlink',
]);

export function start(bridge, root) {
  const doc = root.ownerDocument;
  const st = initial_state();
  let pollTimer = null;
  let pollBusy = false;
  let attempt = 0;

  function keepDrafts() {
    const server = root.querySelector('#server');
    if (server) st.drafts.server = server.value;
    const box = root.querySelector('.setup #autostart');
    if (box) st.drafts.autostart = box.checked;
  }

  function redraw() {
    if (!st.status) {
      root.innerHTML = '';
      return;
    }
    keepDrafts();
    const focused = doc.activeElement && root.contains(doc.activeElement) ? doc.activeElement.id : '';
    root.innerHTML = render({ ...st, now: Math.floor(Date.now() / 1000) });
    if (focused) root.querySelector(`#${focused}`)?.focus();
  }

  function setStep(step) {
    st.step = step;
    delete st.drafts.autostart;
  }

  function arrive(status) {
    if (!status || typeof status !== 'object') return;
    st.status = status;
    if (status.updateReady == null) st.installRequested = false;
    st.tr = translator(status.language);
    doc.documentElement.lang = typeof status.language === 'string' && status.language ? status.language : st.tr.lang;
    redraw();
  }

  function showFailure(failure) {
    st.error = st.tr.t('error.generic', { error: failure_text(failure) });
    redraw();
  }

  // Every command but the manual update check goes through here: the error line
  // is cleared first and shows the failure, which leaves the status as it was.
  async function command(name, args = {}) {
    if (st.error !== null) {
      st.error = null;
      redraw();
    }
    let value;
    try {
      value = await bridge.invoke(name, args);
    } catch (failure) {
      showFailure(failure);
      return { ok: false };
    }
    if (STATUS_COMMANDS.has(name)) arrive(value);
    return { ok: true, value };
  }

  function stopPolling() {
    if (pollTimer !== null) clearInterval(pollTimer);
    pollTimer = null;
  }

  async function linkStart() {
    stopPolling();
    const started = await command('link_start');
    if (!started.ok) return;
    attempt += 1;
    st.link = { answer: started.value, state: 'waiting' };
    pollTimer = setInterval(() => pollOnce(attempt), LINK_POLL_MS);
    redraw();
  }

  async function pollOnce(forAttempt) {
    // A poll still on its way is not doubled by the next tick.
    if (pollBusy) return;
    pollBusy = true;
    try {
      const polled = await command('link_poll');
      if (!polled.ok || forAttempt !== attempt || st.link.state !== 'waiting') return;
      if (polled.value === 'ok') {
        stopPolling();
        st.link = { answer: null, state: 'idle' };
        setStep('autostart');
        await command('get_status');
      } else if (polled.value === 'expired') {
        stopPolling();
        st.link = { ...st.link, state: 'expired' };
        redraw();
      }
    } finally {
      pollBusy = false;
    }
  }

  async function chooseFolder() {
    let path;
    try {
      path = await bridge.pickFolder();
    } catch (failure) {
      showFailure(failure);
      return;
    }
    if (typeof path === 'string' && path !== '') await command('set_wow_folder', { path });
  }

  async function autostartNext() {
    const box = root.querySelector('#autostart');
    const enabled = box ? box.checked : st.status.autostart === true;
    await command('set_autostart', { enabled });
    // The setup goes on even when the start-at-login change failed.
    setStep('done');
    redraw();
  }

  async function finish(path) {
    st.view = 'status';
    st.relinking = false;
    await command('finish_onboarding');
    if (path) await command('open_web', { path });
  }

  async function installUpdate() {
    st.installRequested = true;
    redraw();
    await command('install_update');
  }

  async function checkUpdates() {
    if (st.check.state === 'checking') return;
    st.check = { state: 'checking' };
    redraw();
    let version;
    try {
      version = await bridge.invoke('check_updates', {});
    } catch (failure) {
      st.check = { state: 'error', error: failure_text(failure) };
      redraw();
      return;
    }
    if (typeof version === 'string') {
      st.check = { state: 'found', version };
      redraw();
      await installUpdate();
    } else {
      st.check = { state: 'latest' };
      redraw();
    }
  }

  async function dismissRestart() {
    await command('dismiss_restart');
    if (st.status) st.status = { ...st.status, restartWow: false };
    redraw();
  }

  async function unlink(deleteData) {
    st.unlinkAsk = false;
    redraw();
    await command('unlink', { deleteData });
  }

  function act(action) {
    const [verb, arg] = split_action(action);
    switch (verb) {
      case 'go':
        if (arg === 'wow' || arg === 'link') {
          setStep(arg);
          redraw();
        }
        break;
      case 'view':
        if (arg === 'status' || arg === 'settings') {
          st.view = arg;
          st.unlinkAsk = false;
          delete st.drafts.server;
          redraw();
        }
        break;
      case 'detect':
        command('detect_wow');
        break;
      case 'choose':
        chooseFolder();
        break;
      case 'curseforge':
        command('open_curseforge');
        break;
      case 'link':
        if (arg === 'start') linkStart();
        else if (arg === 'open') command('link_open');
        break;
      case 'relink':
        st.relinking = true;
        setStep('link');
        redraw();
        break;
      case 'autostart':
        if (arg === 'next') autostartNext();
        break;
      case 'finish':
        finish(arg);
        break;
      case 'web':
        command('open_web', { path: arg });
        break;
      case 'update':
        if (arg === 'install') installUpdate();
        break;
      case 'updates':
        if (arg === 'check') checkUpdates();
        break;
      case 'restart':
        if (arg === 'ok') dismissRestart();
        break;
      case 'server':
        if (arg === 'save') command('set_server', { server: root.querySelector('#server')?.value ?? '' });
        break;
      case 'unlink':
        if (arg === 'ask' || arg === 'cancel') {
          st.unlinkAsk = arg === 'ask';
          redraw();
        } else if (arg === 'delete' || arg === 'keep') {
          unlink(arg === 'delete');
        }
        break;
      default:
        break;
    }
  }

  root.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-action]') : null;
    if (!target || !root.contains(target)) return;
    event.preventDefault();
    act(target.getAttribute('data-action'));
  });

  root.addEventListener('change', (event) => {
    const el = event.target;
    switch (el.id) {
      case 'version':
        command('set_version', { name: el.value });
        break;
      case 'language':
        command('set_language', { language: el.value === 'es' ? 'es' : 'en' });
        break;
      case 'autoupdate':
        command('set_auto_update', { enabled: el.checked });
        break;
      case 'goldbook':
        command('set_gold_book', { enabled: el.checked });
        break;
      case 'autostart':
        // In the setup the box is only read when the user goes on.
        if (st.status && !setup_shown(st)) command('set_autostart', { enabled: el.checked });
        break;
      default:
        break;
    }
  });

  // The program asks this before it lets the page of a hidden window go.
  doc.defaultView.qhPageHolds = () => page_holds(st);

  bridge.onStatus(arrive);
  return (async () => {
    const first = await command('get_status');
    if (first.ok && first.value && !first.value.onboarded && first.value.wowRoot == null) {
      await command('detect_wow');
    }
  })();
}
