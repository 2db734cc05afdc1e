#!/usr/bin/env python3
"""Proportional set size (PSS) of a program and every process it started, from
/proc/<pid>/smaps_rollup: shared pages are split among the processes that map them, so the sum
over a process tree is what that tree costs the machine.

  pss.py ROOT_PID PROGRAM      prints JSON: the process of PROGRAM under ROOT_PID (the
                               wrapper that started it) and its descendants, each with its PSS
"""
import json
import os
import sys


def children_of():
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as stat:
                fields = stat.read().rsplit(')', 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    return children


def descendants(root, children):
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kb(pid):
    try:
        with open(f'/proc/{pid}/smaps_rollup') as rollup:
            for line in rollup:
                if line.startswith('Pss:'):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def describe(pid):
    try:
        with open(f'/proc/{pid}/cmdline', 'rb') as cmdline:
            args = cmdline.read().split(b'\0')
        exe = os.path.basename(args[0].decode(errors='replace'))
        kind = next((a.decode().split('=', 1)[1] for a in args if a.startswith(b'--type=')), None)
        return f'{exe} ({kind})' if kind else exe
    except OSError:
        return '?'


def main():
    root, program = int(sys.argv[1]), os.path.realpath(sys.argv[2])
    children = children_of()
    top = None
    for pid in descendants(root, children):
        try:
            if os.path.realpath(f'/proc/{pid}/exe') == program:
                top = pid
                break
        except OSError:
            continue
    if top is None:
        print(json.dumps({'error': f'{program} is not running under {root}'}))
        return 1
    processes = []
    for pid in descendants(top, children):
        kb = pss_kb(pid)
        if kb is not None:
            processes.append({'pid': pid, 'what': describe(pid), 'pss_kb': kb})
    print(json.dumps({'total_kb': sum(p['pss_kb'] for p in processes), 'processes': processes}))
    return 0


if __name__ == '__main__':
    sys.exit(main())
