#!/usr/bin/env python3
"""Screen recording benchmark: `ravo --headless` records the X display it runs in, and the
same FFmpeg command line is then run by hand as the reference. Run inside a display of the
size to measure (run.sh does 1920x1080 and 3840x2160, each in a fresh Xvfb).

For each of the two runs it reports: frames written (ffprobe) against the frames expected at
30 fps, FFmpeg's own duplicated/dropped frame counts (its last progress line), the CPU used by
the recording program itself (for ravo: the core process, FFmpeg not included) and by FFmpeg,
and the stop timings: from the stop request to FFmpeg's exit, and to the stop command's answer.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the process itself (children not included)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError):
        return None


def state_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except OSError:
            pass
    return found


def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [part.decode() for part in f.read().split(b"\0") if part]


class ExitWatch(threading.Thread):
    """Notes when a process stops running (ended or a zombie), polling every millisecond."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.ended_at = None
        self.last_cpu = None
        self.start()

    def run(self):
        while True:
            state = state_of(self.pid)
            if state is None or state in ("Z", "X"):
                self.ended_at = time.monotonic()
                return
            cpu = cpu_seconds(self.pid)
            if cpu is not None:
                self.last_cpu = cpu
            time.sleep(0.001)


PROGRESS = re.compile(r"frame=\s*(\d+).*?dup=(\d+)\s+drop=(\d+)")


def last_progress(text):
    found = None
    for line in re.split(r"[\r\n]", text):
        match = PROGRESS.search(line)
        if match:
            found = match
    if not found:
        return None
    return {"frames": int(found.group(1)), "dup": int(found.group(2)), "drop": int(found.group(3))}


def probe(path):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
         "stream=nb_read_frames,width,height,codec_name,pix_fmt:format=duration", "-of", "json", path],
        capture_output=True, text=True)
    if out.returncode != 0:
        return {"error": out.stderr.strip()}
    info = json.loads(out.stdout)
    stream = info["streams"][0]
    return {"frames": int(stream.get("nb_read_frames", 0)), "width": stream["width"], "height": stream["height"],
            "codec": stream["codec_name"], "pix_fmt": stream["pix_fmt"],
            "duration": float(info["format"]["duration"])}


class Scene:
    """Something to record: a detailed still picture over the whole screen, a 640x360 test video
    playing in a window, and the mouse pointer moving."""

    def __init__(self, width, height, work):
        self.processes = []
        picture = os.path.join(work, "background.png")
        subprocess.run(["convert", "-size", f"{width}x{height}", "-seed", "7", "plasma:fractal", "-blur", "0x1",
                        picture], check=True)
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL,
                 "env": {**os.environ, "SDL_AUDIODRIVER": "dummy"}}
        # ffplay shows the picture in a borderless window over the whole screen, then the video.
        self.processes.append(subprocess.Popen(
            ["ffplay", "-loglevel", "quiet", "-noborder", "-left", "0", "-top", "0", picture], **quiet))
        time.sleep(1.0)
        self.processes.append(subprocess.Popen(
            ["ffplay", "-loglevel", "quiet", "-noborder", "-left", "100", "-top", "100", "-f", "lavfi",
             "-i", "testsrc2=size=640x360:rate=30"], **quiet))
        self.width, self.height = width, height
        self.stop = threading.Event()
        self.mover = threading.Thread(target=self.move_mouse, daemon=True)
        self.mover.start()
        time.sleep(1.5)

    def move_mouse(self):
        step = 0
        while not self.stop.is_set():
            x = 200 + (step * 37) % max(1, self.width - 400)
            y = 200 + (step * 23) % max(1, self.height - 400)
            subprocess.run(["xdotool", "mousemove", str(x), str(y)], stderr=subprocess.DEVNULL)
            step += 1
            time.sleep(0.2)

    def close(self):
        self.stop.set()
        self.mover.join()
        for process in self.processes:
            process.kill()
            process.wait()


class Headless:
    def __init__(self, ravo, home, log_path):
        env = {**os.environ, "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
               "XDG_CACHE_HOME": os.path.join(home, "cache"), "XDG_DATA_HOME": os.path.join(home, "data")}
        self.log = open(log_path, "w")
        self.process = subprocess.Popen([ravo, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, env=env, text=True, bufsize=1)
        self.next_id = 0

    def send(self, command, args=None):
        self.next_id += 1
        self.process.stdin.write(json.dumps({"id": self.next_id, "cmd": command, "args": args or {}}) + "\n")
        self.process.stdin.flush()
        return self.next_id

    def reply(self, request_id):
        for line in self.process.stdout:
            message = json.loads(line)
            if message.get("id") == request_id:
                return message
        raise RuntimeError("ravo ended without a reply")

    def call(self, command, args=None):
        return self.reply(self.send(command, args))

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=30)
        self.log.close()


def find_ffmpeg(parent, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for child in children(parent):
            try:
                if os.path.basename(cmdline(child)[0]) == "ffmpeg":
                    return child
            except (OSError, IndexError):
                pass
        time.sleep(0.005)
    raise RuntimeError("no ffmpeg child found")


def run_ravo(ravo, seconds, work):
    home = os.path.join(work, "home")
    os.makedirs(home, exist_ok=True)
    log_path = os.path.join(work, "ravo.log")
    app = Headless(ravo, home, log_path)
    started = app.call("start_video_recording", {"fullscreen": True, "withAudio": False})
    started_at = time.monotonic()
    if not started.get("ok") or not started["value"]["success"]:
        raise RuntimeError(f"start failed: {started}")
    ffmpeg = find_ffmpeg(app.process.pid)
    args = cmdline(ffmpeg)[1:]
    watch = ExitWatch(ffmpeg)

    time.sleep(1.0)  # start-up of both programs is not "while recording"
    core_from, ffmpeg_from, measured_from = cpu_seconds(app.process.pid), cpu_seconds(ffmpeg), time.monotonic()
    # The page polls the status every 500 ms while recording; so does this.
    while time.monotonic() - started_at < seconds:
        app.call("get_recording_status")
        time.sleep(0.5)
    core_to, ffmpeg_to, measured_to = cpu_seconds(app.process.pid), cpu_seconds(ffmpeg), time.monotonic()

    stop_sent = time.monotonic()
    stopped = app.call("stop_video_recording")
    answered = time.monotonic()
    watch.join(timeout=15)
    app.close()
    with open(log_path) as f:
        log = f.read()
    if not stopped.get("ok") or not stopped["value"]["success"]:
        raise RuntimeError(f"stop failed: {stopped}")
    window = measured_to - measured_from
    return {
        "name": "ravo --headless (core + FFmpeg)",
        "args": args,
        "wall": stop_sent - started_at,
        "program_cpu": (core_to - core_from) / window * 100,
        "ffmpeg_cpu": (ffmpeg_to - ffmpeg_from) / window * 100,
        "q_to_exit": watch.ended_at - stop_sent if watch.ended_at else None,
        "q_to_answer": answered - stop_sent,
        "answer_after_exit": answered - watch.ended_at if watch.ended_at else None,
        "progress": last_progress(log),
        "probe": probe(stopped["value"]["path"]),
    }


def run_reference(args, seconds, work):
    output = os.path.join(work, "reference.mp4")
    command = ["ffmpeg"] + args[:-1] + [output]
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    started_at = time.monotonic()
    errors = []
    reader = threading.Thread(target=lambda: errors.append(process.stderr.read().decode(errors="replace")),
                              daemon=True)
    reader.start()
    time.sleep(1.0)
    cpu_from, measured_from = cpu_seconds(process.pid), time.monotonic()
    time.sleep(max(0.0, seconds - (time.monotonic() - started_at)))
    cpu_to, measured_to = cpu_seconds(process.pid), time.monotonic()
    stop_sent = time.monotonic()
    process.stdin.write(b"q")
    process.stdin.close()
    process.wait()
    ended = time.monotonic()
    reader.join()
    window = measured_to - measured_from
    return {
        "name": "ffmpeg by hand (reference)",
        "wall": stop_sent - started_at,
        "program_cpu": None,
        "ffmpeg_cpu": (cpu_to - cpu_from) / window * 100,
        "q_to_exit": ended - stop_sent,
        "q_to_answer": ended - stop_sent,
        "answer_after_exit": 0.0,
        "progress": last_progress(errors[0] if errors else ""),
        "probe": probe(output),
    }


def row(result):
    p, prog = result["probe"], result["progress"] or {}
    if "error" in p:
        return f"| {result['name']} | unreadable file: {p['error']} |"
    expected = round(p["duration"] * 30)
    program_cpu = "—" if result["program_cpu"] is None else f"{result['program_cpu']:.2f} %"
    return (f"| {result['name']} | {p['width']}x{p['height']} {p['codec']} {p['pix_fmt']} "
            f"| {p['duration']:.2f} s / {result['wall']:.2f} s | {p['frames']} / {expected} "
            f"| {prog.get('dup', '?')} / {prog.get('drop', '?')} "
            f"| {program_cpu} | {result['ffmpeg_cpu']:.0f} % "
            f"| {result['q_to_exit'] * 1000:.0f} ms | {result['q_to_answer'] * 1000:.0f} ms "
            f"| {result['answer_after_exit'] * 1000:.0f} ms |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ravo", required=True)
    parser.add_argument("--seconds", type=float, default=20.0)
    options = parser.parse_args()

    size = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout if shutil.which("xdpyinfo") else ""
    match = re.search(r"dimensions:\s+(\d+)x(\d+)", size)
    width, height = (int(match.group(1)), int(match.group(2))) if match else (1920, 1080)
    work = tempfile.mkdtemp(prefix="ravo-recording-bench-")
    scene = Scene(width, height, work)
    try:
        ours = run_ravo(options.ravo, options.seconds, work)
        reference = run_reference(ours["args"], options.seconds, work)
    finally:
        scene.close()
    print(f"\n{width}x{height}, {options.seconds:.0f} s at 30 fps; FFmpeg arguments: {' '.join(ours['args'][:-1])} <file>\n")
    print("| run | video | file / wall time | frames written / expected | dup / drop (FFmpeg) | program CPU "
          "| FFmpeg CPU | stop request to FFmpeg exit | stop request to answer | answer after FFmpeg exit |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    print(row(ours))
    print(row(reference))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
