#!/usr/bin/env python3
"""Proportional set size (PSS) of a program and every process it started: shared pages are
split among the processes that map them, so the sum over a process tree is what that tree costs.

Two figures per process:
  - pss_kb: the kernel's own, from /proc/<pid>/smaps_rollup. It splits a page among every process
    on the machine that maps it, so it drops when other programs (another copy of the web engine
    in someone's test run) map the same library pages.
  - alone_kb: as if the tree ran alone on the machine: every page the tree maps, found by its page
    frame in /proc/<pid>/pagemap, split only among the processes of the tree (the zero page is
    left out, as the kernel leaves it out of PSS). Needs root to see page frames; null otherwise.

  pss.py ROOT_PID PROGRAM      prints JSON: the process of PROGRAM under ROOT_PID (the
                               wrapper that started it) and its descendants, with their figures
"""
import array
import json
import os
import sys

PAGE = os.sysconf('SC_PAGE_SIZE')
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
KPF_ZERO_PAGE = 1 << 24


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


def resident_ranges(pid):
    """The address ranges of a process's mappings that have resident pages."""
    ranges, current = [], None
    with open(f'/proc/{pid}/smaps') as smaps:
        for line in smaps:
            head = line.split(' ', 1)[0]
            if '-' in head and ':' not in head:
                start, end = (int(x, 16) for x in head.split('-'))
                current = (start, end)
            elif line.startswith('Rss:') and current and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def page_frames(pid):
    """The page frame of every resident page of the process."""
    frames = []
    with open(f'/proc/{pid}/pagemap', 'rb') as pagemap:
        for start, end in resident_ranges(pid):
            pagemap.seek(start // PAGE * 8)
            entries = array.array('Q')
            entries.frombytes(pagemap.read((end - start) // PAGE * 8))
            frames.extend(e & PFN_MASK for e in entries if e & PRESENT)
    return frames


def alone_kb(pids):
    """Each process's share of the pages the tree maps, split within the tree only."""
    try:
        frames = {pid: page_frames(pid) for pid in pids}
    except OSError:
        return None
    if all(f == 0 for pages in frames.values() for f in pages[:64]):
        return None  # page frames hidden: not root
    counts = {}
    for pages in frames.values():
        for frame in pages:
            counts[frame] = counts.get(frame, 0) + 1
    zero = set()
    with open('/proc/kpageflags', 'rb') as flags:
        for frame in counts:
            flags.seek(frame * 8)
            word = flags.read(8)
            if len(word) == 8 and int.from_bytes(word, 'little') & KPF_ZERO_PAGE:
                zero.add(frame)
    return {pid: sum(1 / counts[f] for f in pages if f not in zero) * PAGE / 1024 for pid, pages in frames.items()}


def describe(pid):
    try:
        with open(f'/proc/{pid}/stat') as stat:
            parent = int(stat.read().rsplit(')', 1)[1].split()[1])
        with open(f'/proc/{parent}/cmdline', 'rb') as cmdline:
            if b'--type=zygote' in cmdline.read():
                return 'QtWebEngineProcess (renderer)'  # forked by the zygote, keeping its command line
    except OSError:
        pass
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
    alone = alone_kb([p['pid'] for p in processes])
    for p in processes:
        p['alone_kb'] = round(alone[p['pid']]) if alone else None
    print(json.dumps({'total_kb': sum(p['pss_kb'] for p in processes),
                      'alone_kb': round(sum(alone.values())) if alone else None,
                      'processes': processes}))
    return 0


if __name__ == '__main__':
    sys.exit(main())
