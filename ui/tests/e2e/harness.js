// Runs the built page in chromium against a scripted stand-in of the program.
// The stand-in sits behind a fake QWebChannel "host" object, so the page's real
// bridge module is what the tests go through.

import http from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const DIST = process.env.QH_UI_DIST;
if (!DIST) throw new Error('QH_UI_DIST must name the built page (run ui/test.sh)');
const SHOTS = process.env.QH_UI_SHOTS || path.join(path.dirname(DIST), 'screenshots');

// The window's policy, with the page served from the test server instead.
const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc:";
const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png' };

function serve() {
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    // Chromium asks for an icon the program never serves.
    if (url.pathname === '/favicon.ico') {
      res.writeHead(204).end();
      return;
    }
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(DIST, rel);
    if (!file.startsWith(path.resolve(DIST) + path.sep)) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'content-security-policy': CSP,
        'cache-control': 'no-store',
      });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      url: `http://127.0.0.1:${server.address().port}/`,
      close: () => new Promise((done) => server.close(done)),
    }));
  });
}

// Runs in the page before its own scripts: the transport and the host object
// the desktop shell would provide, forwarding to the test.
function fakeHost() {
  window.qt = { webChannelTransport: {} };
  window.QWebChannel = function QWebChannel(transport, ready) {
    const answered = [];
    const status = [];
    const answer = (callId, json) => answered.forEach((fn) => fn(callId, json));
    const host = {
      answered: { connect: (fn) => answered.push(fn) },
      status: { connect: (fn) => status.push(fn) },
      invoke: (callId, name, argsJson) => {
        window.__hostInvoke(name, argsJson).then((json) => answer(callId, json));
      },
      pickFolder: (callId) => {
        window.__hostPickFolder().then((json) => answer(callId, json));
      },
    };
    window.__emitStatus = (json) => status.forEach((fn) => fn(json));
    Promise.resolve().then(() => ready({ objects: { host } }));
  };
}

export async function launch() {
  const executablePath = process.env.QH_CHROMIUM || execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  const browser = await chromium.launch({ executablePath });
  const server = await serve();
  return {
    browser,
    server,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

// The program as the page sees it: a status record and one scripted handler per
// command. A handler returns the answer or throws a failure text (see `fail`).
export class FakeProgram {
  constructor(status) {
    this.status = clone(status);
    this.calls = [];
    this.handlers = {};
    this.folder = null;
    this.page = null;
    this.waiters = [];
  }

  on(name, handler) {
    this.handlers[name] = handler;
    return this;
  }

  async handle(name, args) {
    this.calls.push({ name, args });
    this.waiters = this.waiters.filter((w) => !w.check());
    const handler = this.handlers[name] ?? DEFAULTS[name];
    if (!handler) return { error: `Command ${name} not found` };
    try {
      return { ok: clone(await handler.call(this, args, this)) };
    } catch (failure) {
      if (failure instanceof Failure) return { error: failure.text };
      throw failure;
    }
  }

  names() {
    return this.calls.map((c) => c.name);
  }

  callsOf(name) {
    return this.calls.filter((c) => c.name === name);
  }

  // Resolves once `name` has been called `count` times in all.
  waitForCall(name, count = 1, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (this.callsOf(name).length >= count) {
          clearTimeout(timer);
          resolve(this.callsOf(name));
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => reject(new Error(`no call ${name} x${count}; calls: ${this.names()}`)), timeoutMs);
      if (!check()) this.waiters.push({ check });
    });
  }

  // Sends the event `status` with the current (or the given) record.
  async push(status) {
    if (status) this.status = clone(status);
    await this.page.evaluate((json) => window.__emitStatus(json), JSON.stringify(this.status));
  }
}

class Failure {
  constructor(text) {
    this.text = text;
  }
}

export function fail(text) {
  throw new Failure(text);
}

// What the program answers when a test does not script a command.
const DEFAULTS = {
  get_status() { return this.status; },
  detect_wow() { return this.status; },
  set_wow_folder({ path: folder }) { this.status.wowRoot = folder; return this.status; },
  set_version({ name }) { this.status.version = name; return this.status; },
  set_language({ language }) { this.status.language = language === 'es' ? 'es' : 'en'; return this.status; },
  set_autostart({ enabled }) { this.status.autostart = enabled; return this.status; },
  set_gold_book({ enabled }) { this.status.goldBook = enabled; return this.status; },
  set_auto_update({ enabled }) { this.status.autoUpdate = enabled; return this.status; },
  finish_onboarding() { this.status.onboarded = true; return this.status; },
  unlink() { this.status.linked = false; this.status.last = null; return this.status; },
  set_server() { fail('solo en desarrollo'); },
  link_start() { return { code: 'QH7-K2PX', linkUrl: 'http://127.0.0.1:9/link', expiresIn: 600 }; },
  link_poll() { return 'pending'; },
  link_open() { return null; },
  open_web() { return null; },
  open_curseforge() { return null; },
  check_updates() { return null; },
  install_update() { return null; },
  dismiss_restart() { this.status.restartWow = false; return null; },
};

// A fresh page on the program; `problems` collects script errors and policy
// violations, which every test expects to stay empty.
export async function openPage(env, program, { width = 520, height = 760 } = {}) {
  const context = await env.browser.newContext({ viewport: { width, height }, timezoneId: 'UTC', locale: 'en-US' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (error) => problems.push(String(error)));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(message.text());
  });
  await page.exposeFunction('__hostInvoke', async (name, argsJson) =>
    JSON.stringify(await program.handle(name, JSON.parse(argsJson))));
  await page.exposeFunction('__hostPickFolder', async () => JSON.stringify({ ok: program.folder }));
  await page.addInitScript(fakeHost);
  program.page = page;
  await page.goto(env.server.url);
  return { page, problems, close: () => context.close() };
}

export async function screenshot(page, name) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: true });
}

export const nowSeconds = () => Math.floor(Date.now() / 1000);

// The visible text of an element, white space folded.
export async function text(page, selector) {
  const content = await page.locator(selector).first().innerText();
  return content.replace(/\s+/g, ' ').trim();
}
