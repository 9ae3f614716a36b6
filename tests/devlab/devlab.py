#!/usr/bin/env python3
"""The device lab: boots a small Linux guest under QEMU, with serial hardware models on real
kernel drivers, and runs one test program inside it. The guest sees the host's files read-only,
so it runs the programs of this build tree. The host end of every device stays here: the
program in the guest asks, over a control port, for bytes to be sent, a BREAK, a USB device to
be pulled out or put in, and for what the hardware models were told (QEMU's trace).

Devices of the guest:
  ttyS0   the console (a 16550 whose output this script prints)
  ttyS1   a 16550; host end a telnet-framed socket, so that a BREAK can be sent
  ttyS2/3 8250 ports without a UART behind them
  ttyUSB0 an FTDI adapter on xHCI (ftdi_sio), serial number ABC123, host end a plain socket
  ttyACM0 none at boot: the program in the guest makes a CDC-ACM board itself (USB gadget)

Exit status: the guest program's, or 77 (skipped) where QEMU, the kernel or busybox is
missing, with the reason on stdout. With QUORVANE_REQUIRE_DEVLAB=1 (as CI sets it) a lab that
cannot run fails instead: a run that proved nothing must not pass.
"""

import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
MODULES = ["virtio_pci", "9pnet_virtio", "9p", "overlay", "virtio_console", "configfs",
           "xhci_pci", "ftdi_sio", "cdc_acm", "dummy_hcd", "libcomposite", "usb_f_acm",
           "usbmon"]
TRACE_EVENTS = ["serial_update_parameters", "serial_write", "usb_serial_set_baud",
                "usb_serial_handle_control"]
FTDI_SET_MDM_CTRL = 1
FTDI_SET_DATA = 4
USB_DEVICE = "usb-serial,bus=xhci.0,chardev=u1,id=ftdi"


def log(msg):
    print("devlab: " + msg, flush=True)


def skip(reason):
    if os.environ.get("QUORVANE_REQUIRE_DEVLAB") == "1":
        print("devlab: FAILED: the lab is required here and cannot run: " + reason, flush=True)
        sys.exit(1)
    print("devlab: SKIPPED: " + reason, flush=True)
    sys.exit(SKIP)


# ---------------------------------------------------------------------------------------
# The guest's first files: busybox, the modules of the drivers, the init script.

def is_static_elf(path):
    with open(path, "rb") as f:
        head = f.read(64)
        if head[:4] != b"\x7fELF" or head[4] != 2:
            return False
        phoff, = struct.unpack_from("<Q", head, 32)
        phentsize, phnum = struct.unpack_from("<HH", head, 54)
        for i in range(phnum):
            f.seek(phoff + i * phentsize)
            if struct.unpack("<I", f.read(4))[0] == 3:  # PT_INTERP: needs a loader
                return False
    return True


def module_files(modroot):
    files = {}
    for dirpath, _, names in os.walk(modroot):
        for n in names:
            if n.endswith(".ko"):
                files[n[:-3].replace("-", "_")] = os.path.join(dirpath, n)
    return files


def module_order(files, wanted):
    """The modules and all they depend on, each after its dependencies."""
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        if name not in files:
            raise RuntimeError("module %s not in the kernel package" % name)
        with open(files[name], "rb") as f:
            m = re.search(rb"depends=([^\0]*)\0", f.read())
        for dep in (m.group(1).decode().split(",") if m and m.group(1) else []):
            visit(dep.replace("-", "_"))
        order.append(name)

    for w in wanted:
        visit(w)
    return order


def cpio_newc(entries, out):
    """entries: (name, mode, data) with data None for a directory."""
    ino = 1
    with open(out, "wb") as f:
        def put(name, mode, data):
            nonlocal ino
            nb = name.encode() + b"\0"
            hdr = "070701" + "".join("%08x" % v for v in (
                ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(nb), 0))
            f.write(hdr.encode() + nb + b"\0" * ((4 - (110 + len(nb)) % 4) % 4))
            f.write(data + b"\0" * ((4 - len(data) % 4) % 4))
            ino += 1
        for name, mode, data in entries:
            put(name, mode, data if data is not None else b"")
        put("TRAILER!!!", 0, b"")


def make_initramfs(kernel_dir, busybox, out):
    mods = [d for d in os.listdir(os.path.join(kernel_dir, "lib/modules"))]
    files = module_files(os.path.join(kernel_dir, "lib/modules", mods[0]))
    order = module_order(files, MODULES)
    here = os.path.dirname(os.path.abspath(__file__))
    entries = [(d, 0o40755, None) for d in ("bin", "proc", "sys", "dev", "modules")]
    entries.append(("bin/busybox", 0o100755, open(busybox, "rb").read()))
    entries.append(("init", 0o100755, open(os.path.join(here, "guest_init.sh"), "rb").read()))
    entries.append(("modules.order", 0o100644,
                    "".join(m + ".ko\n" for m in order).encode()))
    for m in order:
        entries.append(("modules/" + m + ".ko", 0o100644, open(files[m], "rb").read()))
    cpio_newc(entries, out)


# ---------------------------------------------------------------------------------------
# The host ends of the devices.

def connect_unix(path, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)  # QEMU has not made the socket yet


class DataEnd:
    """The far side of one serial device: what we send it, and what it ever sent us."""

    def __init__(self, path, telnet):
        self.sock = connect_unix(path)
        self.telnet = telnet
        self.received = bytearray()
        self.lock = threading.Lock()
        self.send_lock = threading.Lock()
        self.streams = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            data = pending + chunk
            pending = b""
            if self.telnet:
                data, pending = telnet_data(data)
            with self.lock:
                self.received += data

    def send(self, data, brk=False):
        """With brk, a BREAK goes first. QEMU acts on the commands of everything it read at once
        before it passes that read's data on, so a BREAK sent after data could overtake it: what
        must come before a BREAK is sent, and seen to arrive, by an earlier request."""
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        with self.send_lock:
            self.sock.sendall((b"\xff\xf3" if brk else b"") + data)  # IAC BRK

    def stream(self, total, seed):
        t = threading.Thread(target=self._stream, args=(total, seed), daemon=True)
        self.streams.append(t)
        t.start()

    def _stream(self, total, seed):
        for piece in pattern(total, seed):
            self.send(piece)

    def take_received(self):
        with self.lock:
            data = bytes(self.received)
            self.received.clear()
        return data


def telnet_data(buf):
    """The data bytes of a telnet stream, and an incomplete command left at its end."""
    out = bytearray()
    i = 0
    while i < len(buf):
        b = buf[i]
        if b != 0xFF:
            out.append(b)
            i += 1
            continue
        if i + 1 >= len(buf):
            return bytes(out), buf[i:]
        cmd = buf[i + 1]
        if cmd == 0xFF:
            out.append(0xFF)
            i += 2
        elif 0xFB <= cmd <= 0xFE:  # WILL WONT DO DONT option
            if i + 2 >= len(buf):
                return bytes(out), buf[i:]
            i += 3
        elif cmd == 0xFA:  # SB ... IAC SE
            end = buf.find(b"\xff\xf0", i + 2)
            if end < 0:
                return bytes(out), buf[i:]
            i = end + 2
        else:
            i += 2
    return bytes(out), b""


PATTERN_BLOCK = 65521


def pattern_block(seed):
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF or 1
    out = bytearray(PATTERN_BLOCK)
    for i in range(PATTERN_BLOCK):  # xorshift32, as the guest's copy computes it
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out[i] = x & 0xFF
    return bytes(out)


def pattern(total, seed):
    """Byte i is block[i % 65521] ^ (i // 65521 % 256): a loss, a repeat or a swap of whole
    blocks shows too."""
    block = pattern_block(seed)
    k = 0
    sent = 0
    while sent < total:
        n = min(PATTERN_BLOCK, total - sent)
        table = bytes((v ^ (k & 0xFF)) for v in range(256))
        yield block[:n].translate(table)
        sent += n
        k += 1


class Qmp:
    def __init__(self, path):
        self.sock = connect_unix(path)
        self.file = self.sock.makefile("rwb")
        self.events = []
        json.loads(self.file.readline())  # greeting
        self.command("qmp_capabilities")

    def command(self, name, **args):
        self.file.write(json.dumps({"execute": name, "arguments": args}).encode() + b"\n")
        self.file.flush()
        while True:
            msg = json.loads(self.file.readline())
            if "event" in msg:
                self.events.append(msg)
                continue
            if "error" in msg:
                raise RuntimeError("%s: %s" % (name, msg["error"].get("desc")))
            return msg.get("return")

    def wait_event(self, name, device, timeout=20):
        deadline = time.monotonic() + timeout
        self.sock.settimeout(timeout)
        try:
            while True:
                for e in self.events:
                    # Anything but an event (a late answer) is not waited for.
                    if e.get("event") == name and e.get("data", {}).get("device") == device:
                        self.events.remove(e)
                        return True
                if time.monotonic() > deadline:
                    return False
                msg = json.loads(self.file.readline())
                if "event" not in msg:
                    print("lab: QMP sent %r while an event was awaited" % msg, file=sys.stderr)
                self.events.append(msg)
        finally:
            self.sock.settimeout(None)


# ---------------------------------------------------------------------------------------
# What the hardware models were told, in the guest's words.

PARITY = "NOEMS"  # as a DCB numbers them: none, odd, even, mark, space


def lcr_line(v):
    """The frame a 16550's line control register describes: '8E1', '7M2'."""
    if v & 0x08:
        parity = ("O", "E", "M", "S")[(v >> 4) & 3]
    else:
        parity = "N"
    return "%d%s%d" % ((v & 3) + 5, parity, 2 if v & 4 else 1)


def trace_records(lines):
    """What the guest's drivers told the models, one record a line:
    16550: 'uart-baud N' (the rate of its divisor), 'uart-line 8E1' (each write of the line
    control register), 'uart-modem dtr=D rts=R' (each write of the modem control register);
    FTDI: 'ftdi-baud N' (the rate the model derives from the divisor), 'ftdi-line D P S' (the
    SET_DATA request as sent: data bits, parity letter, stop bits), 'ftdi-modem dtr=D' or
    'ftdi-modem rts=R' or both (SET_MDM_CTRL). Every kind is '<device>-<what>', the same three
    for both, so that a test can name them for either device."""
    out = []
    for line in lines:
        m = re.search(r"serial_update_parameters baudrate=(\d+)", line)
        if m:
            out.append("uart-baud " + m.group(1))
            continue
        m = re.search(r"serial_write write addr 0x0*([0-9a-f]+) val 0x([0-9a-f]+)", line)
        if m:
            reg, v = int(m.group(1), 16), int(m.group(2), 16)
            if reg == 3 and not v & 0x80:  # LCR, divisor latch closed
                out.append("uart-line " + lcr_line(v))
            elif reg == 4:  # MCR
                out.append("uart-modem dtr=%d rts=%d" % (v & 1, (v >> 1) & 1))
            continue
        m = re.search(r"usb_serial_set_baud dev \d+:\d+ baud rate (\d+)", line)
        if m:
            out.append("ftdi-baud " + m.group(1))
            continue
        m = re.search(r"usb_serial_handle_control dev \d+:\d+ got control 0x([0-9a-f]+), value 0x([0-9a-f]+)", line)
        if m:
            req, v = int(m.group(1), 16), int(m.group(2), 16)
            if req == 0x4000 | FTDI_SET_MDM_CTRL:
                fields = []
                if v & 0x100:
                    fields.append("dtr=%d" % (v & 1))
                if v & 0x200:
                    fields.append("rts=%d" % ((v >> 1) & 1))
                out.append("ftdi-modem " + " ".join(fields))
            elif req == 0x4000 | FTDI_SET_DATA:
                parity = (v >> 8) & 7
                out.append("ftdi-line %d%s%s" % (v & 0xFF, PARITY[parity] if parity < 5 else "?",
                                                 ("1", "1.5", "2", "?")[(v >> 11) & 3]))
    return out


# ---------------------------------------------------------------------------------------

class Lab:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.ends = {}
        self.qmp = None
        self.trace_path = os.path.join(work, "trace.log")
        self.qemu = None

    def boot(self, command):
        kernel = [os.path.join(self.args.kernel_dir, "boot", n)
                  for n in os.listdir(os.path.join(self.args.kernel_dir, "boot"))
                  if n.startswith("vmlinuz-")][0]
        initrd = os.path.join(self.work, "initrd.cpio")
        make_initramfs(self.args.kernel_dir, self.args.busybox, initrd)
        script = os.path.join(self.work, "guest.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\nexport QUORVANE_DEVLAB=1 QT_QPA_PLATFORM=offscreen HOME=/tmp\n")
            f.write("exec " + " ".join(shell_quote(c) for c in command) + "\n")
        os.chmod(script, 0o755)
        events = os.path.join(self.work, "trace-events")
        with open(events, "w") as f:
            f.write("\n".join(TRACE_EVENTS) + "\n")
        accel = accelerator()
        sock = lambda n: os.path.join(self.work, n)
        cmd = [self.args.qemu, "-nodefaults", "-display", "none", "-no-reboot",
               "-accel", accel, "-smp", "2", "-m", "2048",
               "-kernel", kernel, "-initrd", initrd,
               "-append", "console=ttyS0 loglevel=3 panic=-1 8250.nr_uarts=4 "
                          "quorvane.devlab=1 quorvane.script=" + script,
               "-chardev", "stdio,id=con,signal=off", "-serial", "chardev:con",
               "-chardev", "socket,id=s1,path=%s,server=on,wait=off,telnet=on" % sock("s1"),
               "-serial", "chardev:s1",
               "-device", "qemu-xhci,id=xhci",
               "-chardev", "socket,id=u1,path=%s,server=on,wait=off" % sock("u1"),
               "-device", USB_DEVICE + ",port=1,serial=ABC123",
               "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
               "-device", "virtio-serial-pci",
               "-chardev", "socket,id=ctl,path=%s,server=on,wait=off" % sock("ctl"),
               "-device", "virtserialport,chardev=ctl,name=devlab",
               "-qmp", "unix:%s,server=on,wait=off" % sock("qmp"),
               "-trace", "events=" + events, "-D", self.trace_path]
        log("booting (%s)" % accel.split(",")[0])
        self.qemu = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
        self.ends["ttyS1"] = DataEnd(sock("s1"), telnet=True)
        self.ends["ttyUSB0"] = DataEnd(sock("u1"), telnet=False)
        self.qmp = Qmp(sock("qmp"))
        self.ctl = connect_unix(sock("ctl"))

    def serve(self):
        """Answers the guest's requests until it reports its result."""
        f = self.ctl.makefile("rwb")
        code = None
        for raw in f:
            words = raw.decode().split()
            if not words:
                continue
            try:
                reply, code = self.handle(words)
            except Exception as e:  # the guest sees the failure and its test fails
                reply = ["error " + str(e).replace("\n", " ")]
            for r in reply:
                f.write(r.encode() + b"\n")
            f.write(b".\n")
            f.flush()
            if code is not None:
                break
        return code

    def handle(self, w):
        op = w[0]
        if op == "hello":
            return ["ok"], None
        if op == "send":  # send END HEX
            self.ends[w[1]].send(bytes.fromhex(w[2]) if len(w) > 2 else b"")
            return ["ok"], None
        if op == "break":  # break END [HEX]: a BREAK, then the bytes
            self.ends[w[1]].send(bytes.fromhex(w[2]) if len(w) > 2 else b"", brk=True)
            return ["ok"], None
        if op == "stream":  # stream END BYTES SEED
            self.ends[w[1]].stream(int(w[2]), int(w[3]))
            return ["ok"], None
        if op == "streamed":  # waits until every stream to END was written
            end = self.ends[w[1]]
            for t in end.streams:
                t.join()
            end.streams.clear()
            return ["ok"], None
        if op == "received":  # what END sent us since the last ask, in hex
            return ["ok " + self.ends[w[1]].take_received().hex()], None
        if op == "mark":
            return ["ok %d" % os.path.getsize(self.trace_path)], None
        if op == "trace":  # trace MARK: records since the mark
            with open(self.trace_path, "rb") as t:
                t.seek(int(w[1]))
                lines = t.read().decode(errors="replace").splitlines()
            return trace_records(lines) + ["ok"], None
        if op == "unplug":
            self.qmp.command("device_del", id="ftdi")
            if not self.qmp.wait_event("DEVICE_DELETED", "ftdi"):
                return ["error the adapter did not go"], None
            return ["ok"], None
        if op == "plug":  # plug SERIAL PORT
            self.qmp.command("device_add", driver="usb-serial", bus="xhci.0", chardev="u1",
                             id="ftdi", serial=w[1], port=w[2])
            return ["ok"], None
        if op == "exit":
            return ["ok"], int(w[1])
        return ["error unknown request " + op], None

    def stop(self):
        if self.qemu and self.qemu.poll() is None:
            try:
                self.qemu.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.qemu.kill()
                self.qemu.wait()


def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def accelerator():
    # KVM only where the CPU really offers virtualisation: under some hypervisors /dev/kvm is
    # there but a stock kernel hangs on it.
    try:
        flags = open("/proc/cpuinfo").read()
        if os.access("/dev/kvm", os.R_OK | os.W_OK) and re.search(r"\b(vmx|svm)\b", flags):
            return "kvm"
    except OSError:
        pass
    return "tcg,thread=multi"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--kernel-dir", required=True,
                   help="an unpacked Debian kernel package (boot/vmlinuz-*, lib/modules/*)")
    p.add_argument("--qemu", default=shutil.which("qemu-system-x86_64"))
    p.add_argument("--busybox", default="/bin/busybox")
    p.add_argument("--timeout", type=int, default=900)
    p.add_argument("command", nargs="+", help="the program to run in the guest, and its arguments")
    args = p.parse_args()

    if not args.qemu:
        skip("qemu-system-x86_64 is not installed (bash .ci/setup-devlab installs it)")
    if not os.path.isdir(os.path.join(args.kernel_dir, "boot")):
        skip("no guest kernel at %s (bash .ci/setup-devlab fetches it)" % args.kernel_dir)
    if not os.path.exists(args.busybox) or not is_static_elf(args.busybox):
        skip("%s is not a static busybox (package busybox-static)" % args.busybox)
    if os.geteuid() != 0:
        skip("the guest shares the host's files as root; run as root")

    if "/" in args.command[0]:
        args.command[0] = os.path.abspath(args.command[0])  # the guest starts at /
    start = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="quorvane-devlab-", dir="/var/tmp") as work:
        lab = Lab(args, work)
        timer = threading.Timer(args.timeout, lambda: (log("timed out"), lab.qemu.kill()))
        timer.daemon = True
        try:
            lab.boot(args.command)
            timer.start()
            code = lab.serve()
        finally:
            timer.cancel()
            lab.stop()
    if code is None:
        log("the guest ended without a result")
        code = 1
    log("guest result %d after %.0f s" % (code, time.monotonic() - start))
    return code


if __name__ == "__main__":
    sys.exit(main())
