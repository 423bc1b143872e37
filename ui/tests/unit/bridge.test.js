import { test } from 'node:test';
import assert from 'node:assert/strict';

import { wrapHost } from '../../bridge.js';

// A host object as QWebChannel hands it over, recording what the page sends.
function fakeHost() {
  const answered = [];
  const status = [];
  const host = {
    sent: [],
    answered: { connect: (fn) => answered.push(fn) },
    status: { connect: (fn) => status.push(fn) },
    invoke: (...args) => host.sent.push(['invoke', ...args]),
    pickFolder: (...args) => host.sent.push(['pickFolder', ...args]),
    answer: (id, json) => answered.forEach((fn) => fn(id, json)),
    emit: (json) => status.forEach((fn) => fn(json)),
  };
  return host;
}

const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error: error.message }));

test('answers reach the call with their id, in any order', async () => {
  const host = fakeHost();
  const bridge = wrapHost(host);
  const first = settle(bridge.invoke('set_wow_folder', { path: 'C:\\WoW' }));
  const second = settle(bridge.invoke('get_status'));
  const third = settle(bridge.invoke('link_poll'));
  const fourth = settle(bridge.invoke('open_web', { path: '/farms' }));
  assert.deepEqual(host.sent, [
    ['invoke', 1, 'set_wow_folder', '{"path":"C:\\\\WoW"}'],
    ['invoke', 2, 'get_status', '{}'],
    ['invoke', 3, 'link_poll', '{}'],
    ['invoke', 4, 'open_web', '{"path":"/farms"}'],
  ]);
  host.answer(99, '{"ok":"stray"}');
  host.answer(3, '{"ok":"pending"}');
  host.answer(2, '{"ok":{"linked":true}}');
  host.answer(1, '{"error":"needs_addon"}');
  host.answer(4, 'not json');
  // A second answer to a settled call is ignored.
  host.answer(3, '{"ok":"ok"}');
  assert.deepEqual(await first, { error: 'needs_addon' });
  assert.deepEqual(await second, { value: { linked: true } });
  assert.deepEqual(await third, { value: 'pending' });
  assert.deepEqual(await fourth, { error: 'unreadable answer: not json' });
});

test('null answers, the folder dialog and status events', async () => {
  const host = fakeHost();
  const bridge = wrapHost(host);
  const nothing = bridge.invoke('dismiss_restart');
  host.answer(1, '{"ok":null}');
  assert.equal(await nothing, null);

  const picked = bridge.pickFolder();
  const cancelled = bridge.pickFolder();
  const empty = bridge.pickFolder();
  assert.deepEqual(host.sent.slice(1), [['pickFolder', 2], ['pickFolder', 3], ['pickFolder', 4]]);
  host.answer(2, '{"ok":"D:\\\\Juegos"}');
  host.answer(3, '{"ok":null}');
  host.answer(4, '{"ok":""}');
  assert.equal(await picked, 'D:\\Juegos');
  assert.equal(await cancelled, null);
  assert.equal(await empty, null);

  const seen = [];
  bridge.onStatus((s) => seen.push(s));
  host.emit('{"language":"es"}');
  host.emit('{broken');
  host.emit('{"language":"en"}');
  assert.deepEqual(seen, [{ language: 'es' }, { language: 'en' }]);
});
