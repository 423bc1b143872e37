#!/usr/bin/env python3
"""Measures the desktop program: the time from launch to its page loaded, and
its idle memory with the window hidden (the sum of the proportional set sizes
of the program and every process of its web view).

Run it inside a private session and X server, with a built program:
  src/tests/shell/run_in_session.sh python3 bench/app_footprint.py build/app/src/shell/quillhaven [runs]

Prints figures only; nothing here passes or fails on them."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PROBE = os.path.join(ROOT, 'src', 'tests', 'app', 'page_probe.mjs')
UI = os.path.join(ROOT, 'ui')
IDLE_SECONDS = 15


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


def pss_kib(pid):
    try:
        with open(f'/proc/{pid}/smaps_rollup') as f:
            for line in f:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as f:
            args = f.read().split(b'\0')
        kind = next((a.decode() for a in args if a.startswith(b'--type=')), '')
        return os.path.basename(args[0].decode()) + (' ' + kind if kind else '')
    except OSError:
        return '?'


def one_run(program):
    with tempfile.TemporaryDirectory(prefix='qh-bench-') as root:
        env = dict(os.environ)
        for d in ('home', 'data', 'config', 'cache', 'run'):
            os.makedirs(os.path.join(root, d), mode=0o700)
        env.update(HOME=f'{root}/home', XDG_DATA_HOME=f'{root}/data', XDG_CONFIG_HOME=f'{root}/config',
                   XDG_CACHE_HOME=f'{root}/cache', XDG_RUNTIME_DIR=f'{root}/run')
        env.pop('APPDATA', None)
        data = f'{root}/data/com.quillhaven.app'
        os.makedirs(data)
        with open(f'{data}/settings.json', 'w') as f:
            json.dump({'wowRoot': None, 'version': None, 'language': 'en', 'autostart': False,
                       'server': 'http://127.0.0.1:9', 'onboarded': True, 'autoUpdate': False,
                       'goldBook': True}, f)
        port = free_port()
        env['QTWEBENGINE_REMOTE_DEBUGGING'] = str(port)
        if os.geteuid() == 0:
            env['QTWEBENGINE_DISABLE_SANDBOX'] = '1'

        launched = time.time()
        app = subprocess.Popen([program, '--minimized'], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
        try:
            probe = subprocess.Popen(['node', PROBE, str(port)], env=dict(env, QH_UI_DIR=UI),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

            def ask(expression):
                probe.stdin.write(json.dumps({'eval': expression}) + '\n')
                probe.stdin.flush()
                return json.loads(probe.stdout.readline()).get('ok')

            # Polls until the page drew its first view; the load time itself comes from the page.
            while not ask("document.readyState === 'complete' && !!document.querySelector('#app > *')"):
                time.sleep(0.02)
            drawn = time.time()
            loaded = ask('performance.timing.loadEventEnd') / 1000.0
            probe.stdin.close()
            probe.wait()

            time.sleep(IDLE_SECONDS)
            pids = descendants(app.pid)
            parts = [(process_name(p), pss_kib(p)) for p in pids]
            return loaded - launched, drawn - launched, parts
        finally:
            app.kill()
            app.wait()


def main():
    program = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    for i in range(runs):
        loaded, drawn, parts = one_run(program)
        total = sum(k for _, k in parts)
        print(f'run {i + 1}: launch to page loaded {loaded * 1000:.0f} ms, to first view drawn '
              f'{drawn * 1000:.0f} ms; idle PSS {total / 1024:.1f} MiB with the window hidden')
        for name, kib in sorted(parts, key=lambda p: -p[1]):
            print(f'    {kib / 1024:7.1f} MiB  {name[:60]}')


if __name__ == '__main__':
    main()
