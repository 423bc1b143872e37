// Reads and drives the program's page over its web view's remote-debugging port.
//   node page_probe.mjs <port>
// Reads one JSON request per line on standard input and writes one JSON line
// back per request:
//   {"eval": "<expression>"}         -> {"ok": <value>}   (promises are awaited)
//   {"invoke": "<name>", "args": {}} -> {"ok": <answer JSON of the host object>}
//   {"pickFolder": true}             -> {"ok": <answer JSON of the folder dialog>}
//   {"click": "<css selector>"}      -> {"ok": true}
//   {"reload": true}                 -> {"ok": true}   (the page loaded again)
// Failures answer {"error": "<text>"}.
import { createRequire } from 'node:module';
import readline from 'node:readline';

const uiDir = process.env.QH_UI_DIR;
if (!uiDir) throw new Error('QH_UI_DIR must name the ui folder (its node_modules has playwright-core)');
const { chromium } = createRequire(`${uiDir}/package.json`)('playwright-core');

// The page keeps its host object to itself; a test copy is taken when the
// channel script defines QWebChannel, before the page's own module runs.
function captureHost() {
  let original;
  Object.defineProperty(window, 'QWebChannel', {
    configurable: true,
    get() {
      return original;
    },
    set(value) {
      original = function QWebChannel(transport, ready) {
        return new value(transport, (channel) => {
          window.__testHost = channel.objects.host;
          ready(channel);
        });
      };
    },
  });
}

const port = process.argv[2];
// The web engine, and with it the debugging port, starts only once the window is shown.
async function connectBrowser() {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      return await chromium.connectOverCDP(`http://127.0.0.1:${port}`, { noDefaults: true, timeout: 20000 });
    } catch (e) {
      if (Date.now() > deadline) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
}
const browser = await connectBrowser();
const findPage = async () => {
  for (let i = 0; i < 200; i++) {
    for (const context of browser.contexts()) {
      const page = context.pages().find((p) => p.url().startsWith('qh://'));
      if (page) return page;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('no page of the program');
};
const page = await findPage();

let nextId = 1000000;
async function hostCall(method, args) {
  const hasHost = await page.evaluate(() => !!window.__testHost);
  if (!hasHost) {
    await page.addInitScript(captureHost);
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction(() => !!window.__testHost, null, { timeout: 10000 });
  }
  const id = nextId++;
  return page.evaluate(
    ([callId, slot, slotArgs]) =>
      new Promise((resolve) => {
        const host = window.__testHost;
        const listener = (answeredId, answerJson) => {
          if (answeredId !== callId) return;
          host.answered.disconnect(listener);
          resolve(JSON.parse(answerJson));
        };
        host.answered.connect(listener);
        host[slot](callId, ...slotArgs);
      }),
    [id, method, args],
  );
}
const invoke = (name, args) => hostCall('invoke', [name, JSON.stringify(args ?? {})]);

async function handle(request) {
  if ('eval' in request) return { ok: await page.evaluate(request.eval) };
  if ('invoke' in request) return { ok: await invoke(request.invoke, request.args) };
  if ('pickFolder' in request) return { ok: await hostCall('pickFolder', []) };
  if ('click' in request) {
    await page.click(request.click, { force: true, timeout: 10000 });
    return { ok: true };
  }
  if ('reload' in request) {
    await page.reload({ waitUntil: 'load' });
    return { ok: true };
  }
  return { error: 'unknown request' };
}

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  let reply;
  try {
    reply = await handle(JSON.parse(line));
  } catch (e) {
    reply = { error: String(e && e.message ? e.message : e) };
  }
  process.stdout.write(JSON.stringify(reply ?? { ok: null }) + '\n');
}
// Leaves the program's browser running: only this connection ends.
process.exit(0);
