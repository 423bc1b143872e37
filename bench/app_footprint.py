#!/usr/bin/env python3
"""Measures the desktop program's footprint: the memory of the program and every process of
its web view (the sum of their proportional set sizes), and how fast its page comes up.

Cases, each from an onboarded start:
  never shown   started with --minimized and left alone
  first show    from the show request (what a second launch sends) to the page loaded
  shown, idle   the window open with its page drawn
  closed        some minutes after the window was shown and closed again
  open start    from the launch of a start without --minimized to the page loaded

Run it inside a private session and X server, with a built program:
  src/tests/shell/run_in_session.sh python3 bench/app_footprint.py build/app/src/shell/quillhaven [runs]
The wait after the close is QH_BENCH_CLOSED_SECONDS (default 360: past the five minutes
after which a hidden window lets its page go).

Prints figures only; nothing here passes or fails on them."""

import ctypes
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROBE = os.path.join(ROOT, 'src', 'tests', 'shell', 'page_probe.mjs')
UI = os.path.join(ROOT, 'ui')
IDLE_SECONDS = 15
CLOSED_SECONDS = int(os.environ.get('QH_BENCH_CLOSED_SECONDS', '360'))
TITLE = b'Quill Haven'


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def descendants(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as f:
                parent = int(f.read().rsplit(')', 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid):
    """Pss, Rss and the private part (what only this process maps) of a process."""
    out = {'Pss': 0, 'Rss': 0, 'Private': 0}
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                key, value = line.split(':', 1)
                if key in ('Pss', 'Rss'):
                    out[key] = int(value.split()[0])
                elif key in ('Private_Clean', 'Private_Dirty'):
                    out['Private'] += int(value.split()[0])
    except (OSError, ValueError):
        pass
    return out


def others_with_web_engine(ours):
    """Processes outside the program that map the web engine's library: they share its pages,
    which lowers the program's PSS."""
    count = 0
    for entry in os.listdir('/proc'):
        if not entry.isdigit() or int(entry) in ours:
            continue
        try:
            with open(f'/proc/{entry}/maps') as f:
                if 'libQt6WebEngineCore' in f.read():
                    count += 1
        except OSError:
            continue
    return count


def process_name(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            # A renderer's title is rewritten to one line of blank-separated words.
            words = f.read().replace(b'\0', b' ').split()
        kind = next((w.decode() for w in words if w.startswith(b'--type=')), '')
        return os.path.basename(words[0].decode()) + (' ' + kind if kind else '')
    except (OSError, IndexError):
        return '?'


def footprint(pid):
    pids = descendants(pid)
    return [(process_name(p), memory_kib(p)) for p in pids], others_with_web_engine(set(pids))


class ClientMessage(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int),
                ('display', ctypes.c_void_p), ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                ('format', ctypes.c_int), ('data', ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [('client', ClientMessage), ('pad', ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [('x', ctypes.c_int), ('y', ctypes.c_int), ('width', ctypes.c_int), ('height', ctypes.c_int),
                ('border_width', ctypes.c_int), ('depth', ctypes.c_int), ('visual', ctypes.c_void_p),
                ('root', ctypes.c_ulong), ('c_class', ctypes.c_int), ('bit_gravity', ctypes.c_int),
                ('win_gravity', ctypes.c_int), ('backing_store', ctypes.c_int), ('backing_planes', ctypes.c_ulong),
                ('backing_pixel', ctypes.c_ulong), ('save_under', ctypes.c_int), ('colormap', ctypes.c_ulong),
                ('map_installed', ctypes.c_int), ('map_state', ctypes.c_int), ('all_event_masks', ctypes.c_long),
                ('your_event_mask', ctypes.c_long), ('do_not_propagate_mask', ctypes.c_long),
                ('override_redirect', ctypes.c_int), ('screen', ctypes.c_void_p)]


class X11:
    """Just enough of Xlib to find the program's window and ask it to close, as a window
    manager's close button does."""

    def __init__(self):
        x = ctypes.CDLL('libX11.so.6')
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XFree.argtypes = [ctypes.c_void_p]
        self.x = x
        self.d = x.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError('no X server')

    def atom(self, name):
        return self.x.XInternAtom(self.d, name, 0)

    def _property(self, window, name, kind):
        actual, fmt, count, after, data = (ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(),
                                           ctypes.c_void_p())
        if self.x.XGetWindowProperty(self.d, window, self.atom(name), 0, 256, 0, kind, ctypes.byref(actual),
                                     ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            if fmt.value == 32:
                return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if count.value else None
            return ctypes.string_at(data, count.value)
        finally:
            self.x.XFree(data)

    def _viewable(self, window):
        attributes = XWindowAttributes()
        return bool(self.x.XGetWindowAttributes(self.d, window, ctypes.byref(attributes))) and \
            attributes.map_state == 2  # IsViewable

    def windows(self, pid):
        """The mapped windows of `pid` titled like the program's window."""
        out, todo = [], [self.x.XDefaultRootWindow(self.d)]
        while todo:
            w = todo.pop()
            root, parent, kids, n = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if self.x.XQueryTree(self.d, w, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                 ctypes.byref(n)):
                todo.extend(kids[i] for i in range(n.value))
                if kids:
                    self.x.XFree(kids)
            if (self._property(w, b'_NET_WM_PID', 6) == pid and self._viewable(w) and
                    self._property(w, b'_NET_WM_NAME', self.atom(b'UTF8_STRING')) == TITLE):
                out.append(w)
        return out

    def request_close(self, pid):
        found = self.windows(pid)
        for w in found:
            event = XEvent()
            event.client.type = 33  # ClientMessage
            event.client.window = w
            event.client.message_type = self.atom(b'WM_PROTOCOLS')
            event.client.format = 32
            event.client.data[0] = self.atom(b'WM_DELETE_WINDOW')
            self.x.XSendEvent(self.d, w, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.d)
        return bool(found)


def wait_for(done, seconds=30):
    deadline = time.time() + seconds
    while not done():
        if time.time() > deadline:
            raise RuntimeError('timed out')
        time.sleep(0.02)


class Program:
    """The program in a private home, onboarded, with its web view's debugging port open."""

    def __init__(self, program, root, args):
        env = dict(os.environ)
        for d in ('home', 'data', 'config', 'cache', 'run'):
            os.makedirs(os.path.join(root, d), mode=0o700)
        env.update(HOME=f'{root}/home', XDG_DATA_HOME=f'{root}/data', XDG_CONFIG_HOME=f'{root}/config',
                   XDG_CACHE_HOME=f'{root}/cache', XDG_RUNTIME_DIR=f'{root}/run')
        env.pop('APPDATA', None)
        env.pop('QH_PAGE_RELEASE_MS', None)
        data = f'{root}/data/com.quillhaven.app'
        os.makedirs(data)
        with open(f'{data}/settings.json', 'w') as f:
            json.dump({'wowRoot': None, 'version': None, 'language': 'en', 'autostart': False,
                       'server': 'http://127.0.0.1:9', 'onboarded': True, 'autoUpdate': False,
                       'goldBook': True}, f)
        self.socket_path = f'{root}/run/com.quillhaven.app.sock'
        self.port = free_port()
        env['QTWEBENGINE_REMOTE_DEBUGGING'] = str(self.port)
        if os.geteuid() == 0:
            env['QTWEBENGINE_DISABLE_SANDBOX'] = '1'
        self.env = env
        self.launched = time.time()
        self.process = subprocess.Popen([program, *args], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)

    def request_show(self):
        """Sends what a second launch sends; the time it was sent, and when the program answered."""
        wait_for(lambda: os.path.exists(self.socket_path))
        with socket.socket(socket.AF_UNIX) as s:
            s.connect(self.socket_path)
            sent = time.time()
            s.sendall(json.dumps({'args': [], 'cwd': '/'}).encode() + b'\n')
            s.makefile().readline()
            return sent, time.time()

    def page(self):
        """(page loaded, first view drawn) as Unix times; the drawn time is when a poll saw it."""
        probe = subprocess.Popen(['node', PROBE, str(self.port)], env=dict(self.env, QH_UI_DIR=UI),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

        def ask(expression):
            probe.stdin.write(json.dumps({'eval': expression}) + '\n')
            probe.stdin.flush()
            return json.loads(probe.stdout.readline()).get('ok')

        try:
            while not ask("document.readyState === 'complete' && !!document.querySelector('#app > *')"):
                time.sleep(0.02)
            drawn = time.time()
            loaded = ask('performance.timing.loadEventEnd') / 1000.0
            return loaded, drawn
        finally:
            probe.stdin.close()
            probe.wait()

    def stop(self):
        self.process.kill()
        self.process.wait()


def report(label, measured):
    parts, others = measured
    total = {key: sum(m[key] for _, m in parts) / 1024 for key in ('Pss', 'Rss', 'Private')}
    print(f'  {label}: {total["Pss"]:.1f} MiB PSS in {len(parts)} processes (private {total["Private"]:.1f} MiB, '
          f'RSS {total["Rss"]:.1f} MiB; {others} other processes share the web engine library)')
    for name, m in sorted(parts, key=lambda p: -p[1]['Pss']):
        print(f'    {m["Pss"] / 1024:7.1f} MiB  {name[:60]}')


def one_run(program, x11):
    with tempfile.TemporaryDirectory(prefix='qh-bench-') as root:
        app = Program(program, root, ['--minimized'])
        try:
            time.sleep(IDLE_SECONDS)
            report(f'never shown, {IDLE_SECONDS} s after the start', footprint(app.process.pid))

            sent, answered = app.request_show()
            loaded, drawn = app.page()
            if loaded <= sent:
                print('  first show: the page had loaded before the show '
                      f'({(sent - loaded) * 1000:.0f} ms earlier)')
            else:
                print(f'  first show to page loaded: {(loaded - sent) * 1000:.0f} ms '
                      f'(first view seen drawn by the probe at {(drawn - sent) * 1000:.0f} ms; '
                      f'show request answered at {(answered - sent) * 1000:.0f} ms)')
            time.sleep(IDLE_SECONDS)
            report(f'shown, {IDLE_SECONDS} s after the show', footprint(app.process.pid))

            wait_for(lambda: x11.request_close(app.process.pid))
            wait_for(lambda: not x11.windows(app.process.pid))
            time.sleep(CLOSED_SECONDS)
            report(f'closed, {CLOSED_SECONDS} s after the close', footprint(app.process.pid))
        finally:
            app.stop()

    with tempfile.TemporaryDirectory(prefix='qh-bench-') as root:
        app = Program(program, root, [])
        try:
            loaded, drawn = app.page()
            print(f'  open start, launch to page loaded: {(loaded - app.launched) * 1000:.0f} ms '
                  f'(first view seen drawn by the probe at {(drawn - app.launched) * 1000:.0f} ms)')
        finally:
            app.stop()


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    x11 = X11()
    for i in range(runs):
        print(f'run {i + 1}:')
        one_run(program, x11)


if __name__ == '__main__':
    main()
