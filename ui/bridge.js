// The page's only way to the program: commands, the `status` event and the
// folder dialog, over Qt WebChannel.
//
// What the desktop shell must provide
// -----------------------------------
// A QWebChannel set on the page (QWebEnginePage::setWebChannel) with one object
// registered under the name "host". The script qwebchannel.js must be present:
// either injected by the shell as a QWebEngineScript (main world, document
// creation), or loadable from qrc:///qtwebchannel/qwebchannel.js, which this
// module adds as a script element when `QWebChannel` is not defined yet (under
// the content security policy that only works when the page itself is served
// from qrc:).
//
// The "host" object (a QObject) has:
//
//   slot   void invoke(int callId, QString name, QString argsJson)
//            Runs the command `name` with its named arguments (`argsJson` is a
//            JSON object, e.g. {"path":"C:\\Games\\WoW"} or {}). It may answer
//            at once or later (check_updates answers from another thread), but
//            must answer every call exactly once through `answered`.
//   slot   void pickFolder(int callId)
//            Opens the native folder dialog (folders only, one choice) and
//            answers through `answered`: {"ok":"<path>"} or, when the user
//            cancels, {"ok":null}.
//   signal void answered(int callId, QString answerJson)
//            The answer to the call with that id, compact JSON, one of
//              {"ok":<the command's JSON value>}   e.g. {"ok":{...Status...}},
//                                                  {"ok":"pending"}, {"ok":null}
//              {"error":"<error text>"}            e.g. {"error":"needs_addon"}
//            The error text is shown to the user unchanged.
//   signal void status(QString payloadJson)
//            The event `status`: the compact JSON of a Status record.
//
// Call ids are chosen by the page, start at 1 and are never reused while the
// page lives; an answer to an unknown id is ignored.

const CHANNEL_SCRIPT = 'qrc:///qtwebchannel/qwebchannel.js';

function loadChannelScript(doc) {
  return new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = CHANNEL_SCRIPT;
    script.onload = () => resolve();
    script.onerror = () => reject(new Error(`cannot load ${CHANNEL_SCRIPT}`));
    doc.head.appendChild(script);
  });
}

// Turns the host object into the bridge the page uses:
//   invoke(name, args) -> promise of the answer, rejected with an Error whose
//                         message is the error text
//   onStatus(listener) -> listener(status) for every `status` event
//   pickFolder()       -> promise of a path, or null when cancelled
export function wrapHost(host) {
  let nextId = 1;
  const waiting = new Map();

  host.answered.connect((callId, answerJson) => {
    const call = waiting.get(callId);
    if (!call) return;
    waiting.delete(callId);
    let answer;
    try {
      answer = JSON.parse(answerJson);
    } catch {
      answer = null;
    }
    if (answer && typeof answer === 'object' && typeof answer.error === 'string') {
      call.reject(new Error(answer.error));
    } else if (answer && typeof answer === 'object' && 'ok' in answer) {
      call.resolve(answer.ok);
    } else {
      call.reject(new Error(`unreadable answer: ${answerJson}`));
    }
  });

  const ask = (send) =>
    new Promise((resolve, reject) => {
      const callId = nextId++;
      waiting.set(callId, { resolve, reject });
      send(callId);
    });

  return {
    invoke: (name, args = {}) => ask((callId) => host.invoke(callId, name, JSON.stringify(args))),
    pickFolder: () => ask((callId) => host.pickFolder(callId)).then((path) => (typeof path === 'string' && path !== '' ? path : null)),
    onStatus: (listener) =>
      host.status.connect((payloadJson) => {
        let status;
        try {
          status = JSON.parse(payloadJson);
        } catch {
          return;
        }
        listener(status);
      }),
  };
}

export async function connect(win = globalThis) {
  if (typeof win.QWebChannel !== 'function') await loadChannelScript(win.document);
  const host = await new Promise((resolve, reject) => {
    if (!win.qt || !win.qt.webChannelTransport) {
      reject(new Error('no web channel transport'));
      return;
    }
    new win.QWebChannel(win.qt.webChannelTransport, (channel) => resolve(channel.objects.host));
  });
  return wrapHost(host);
}
