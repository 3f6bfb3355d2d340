"""Stand-in for the Velmora command-line tool, for the mining dashboard.

  velmora up
      the miner: prints progress lines until it is terminated (exit 0)
  velmora uvo pool train-loop POOL_ID --worker-id ID --address ADDR --endpoint URL
      the training worker: needs the training stack on PYTHONPATH (exit 3
      without it), then prints training steps until it is terminated (exit 0)

It computes nothing. While the miner runs it registers a worker with the
local pool stand-in (POST /localnet/workers: the mining address, a worker id
and the hash rate it prints), renewed before its lease ends, and drops it
(POST /localnet/workers/drop) when it stops, so the pool's miners reply lists
it. The mining address is VELMORA_LOCALNET_MINER_ADDRESS, else the default
account (else the first) of "wallets.json" in the wallet's data directory:
VELMORA_WALLET_DATA_DIR, else $XDG_DATA_HOME (or ~/.local/share) plus
"Velmora/VelmoraWallet". Without an address it mines unregistered.

Knobs (environment):
  VELMORA_LOCALNET_POOL_URL=URL     the pool stand-in (default http://127.0.0.1:18546)
  VELMORA_LOCALNET_TICK_MS=N        milliseconds between progress lines (default 500)
  VELMORA_LOCALNET_EXIT_AFTER=N     end on its own after N progress lines ...
  VELMORA_LOCALNET_EXIT_CODE=N      ... with this exit code (default 0)
  VELMORA_LOCALNET_CRASH=1          die by a signal after the first line
  VELMORA_LOCALNET_IGNORE_TERM=1    ignore the terminate request (only a kill stops it)
"""
import argparse
import json
import os
import signal
import socket
import sys
import time
import urllib.parse
import urllib.request

STACK = ("torch", "transformers", "peft", "trl", "accelerate", "datasets", "sentence_transformers")


class Stop(Exception):
    pass


def on_term(signum, frame):
    raise Stop()


def knob(name, default):
    value = os.environ.get(name, "")
    return int(value) if value.strip() else default


MINER_HASHRATE = 1250000.0


def run_loop(first_lines, line_for, on_tick=None, on_stop=None):
    if os.environ.get("VELMORA_LOCALNET_IGNORE_TERM"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        signal.signal(signal.SIGTERM, on_term)
    tick = knob("VELMORA_LOCALNET_TICK_MS", 500) / 1000.0
    exit_after = knob("VELMORA_LOCALNET_EXIT_AFTER", -1)
    try:
        for line in first_lines:
            print(line, flush=True)
        if on_tick:
            on_tick()
        if os.environ.get("VELMORA_LOCALNET_CRASH"):
            os.kill(os.getpid(), signal.SIGKILL)
        n = 0
        while exit_after < 0 or n < exit_after:
            time.sleep(tick)
            n += 1
            print(line_for(n), flush=True)
            if on_tick:
                on_tick()
        code = knob("VELMORA_LOCALNET_EXIT_CODE", 0)
        stopped = False
    except Stop:
        code = 0
        stopped = True
    if on_stop:
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        on_stop()
    if stopped:
        print("stopped", flush=True)
    return code


def pool_url():
    return os.environ.get("VELMORA_LOCALNET_POOL_URL", "").strip().rstrip("/") or "http://127.0.0.1:18546"


def wallet_data_dir():
    explicit = os.environ.get("VELMORA_WALLET_DATA_DIR", "")
    if explicit:
        return explicit
    data_home = os.environ.get("XDG_DATA_HOME", "") or os.path.join(os.path.expanduser("~"), ".local", "share")
    return os.path.join(data_home, "Velmora", "VelmoraWallet")


def mining_address():
    explicit = os.environ.get("VELMORA_LOCALNET_MINER_ADDRESS", "").strip()
    if explicit:
        return explicit
    try:
        with open(os.path.join(wallet_data_dir(), "wallets.json"), encoding="utf-8") as handle:
            root = json.load(handle)
    except (OSError, ValueError):
        return ""
    if not isinstance(root, dict) or not isinstance(root.get("wallets"), list):
        return ""
    entries = [e for e in root["wallets"]
               if isinstance(e, dict) and isinstance(e.get("address"), str) and e["address"]]
    default = root.get("default")
    for entry in entries:
        if isinstance(default, str) and (entry.get("wallet_id") or entry["address"]) == default:
            return entry["address"]
    return entries[0]["address"] if entries else ""


def post(path, body):
    request = urllib.request.Request(pool_url() + path, data=json.dumps(body).encode("utf-8"),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=2) as reply:
        reply.read()


class PoolRegistration:
    """Keeps the miner's worker listed by the pool stand-in while it runs."""

    def __init__(self, address):
        self.address = address
        self.worker_id = "localnet-rig-%d" % os.getpid()
        self.lease_ms = max(10000, 6 * knob("VELMORA_LOCALNET_TICK_MS", 500))
        self.renewed = None
        self.announced = False

    def renew(self):
        if not self.address:
            return
        now = time.monotonic()
        if self.renewed is not None and now - self.renewed < self.lease_ms / 3000.0:
            return
        try:
            post("/localnet/workers", {"address": self.address, "worker_id": self.worker_id,
                                       "hashrate": MINER_HASHRATE, "lease_ms": self.lease_ms})
        except OSError as error:
            if not self.announced:
                print("pool %s not reachable: %s" % (pool_url(), error), flush=True)
                self.announced = True
            return
        self.renewed = now
        if not self.announced:
            print("worker %s registered for %s" % (self.worker_id, self.address), flush=True)
            self.announced = True

    def drop(self):
        """Sent without waiting for the answer: whoever stops the miner may be
        waiting for it to end and cannot answer before it has (a pool served
        by the same program, as in the tests)."""
        if self.renewed is None:
            return
        url = urllib.parse.urlsplit(pool_url())
        body = json.dumps({"worker_id": self.worker_id}).encode("utf-8")
        request = ("POST %s/localnet/workers/drop HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
                   "Content-Length: %d\r\nConnection: close\r\n\r\n" % (url.path.rstrip("/"), url.netloc, len(body)))
        try:
            with socket.create_connection((url.hostname, url.port or 80), timeout=2) as connection:
                connection.sendall(request.encode("ascii") + body)
        except OSError:
            pass


def miner(args):
    registration = PoolRegistration(mining_address())
    return run_loop(
        ["velmora 1.9.12 (local stand-in) miner starting", "connected to the local pool"],
        lambda n: "share %d accepted, 1.25 MH/s" % n,
        on_tick=registration.renew,
        on_stop=registration.drop,
    )


def train_loop(args):
    missing = []
    for module in STACK:
        try:
            __import__(module)
        except ImportError:
            missing.append(module)
    if missing:
        print("UVO training needs the training stack; missing: " + ", ".join(missing), flush=True)
        return 3
    return run_loop(
        ["joined UVO pool %s as %s" % (args.pool_id, args.worker_id), "endpoint " + args.endpoint],
        lambda n: "step %d loss %.4f" % (n, 2.0 / (n + 1)),
    )


def main(argv):
    parser = argparse.ArgumentParser(prog="velmora")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("up")
    uvo = commands.add_parser("uvo").add_subparsers(dest="uvo_command", required=True)
    pool = uvo.add_parser("pool").add_subparsers(dest="pool_command", required=True)
    loop = pool.add_parser("train-loop")
    loop.add_argument("pool_id")
    loop.add_argument("--worker-id", required=True)
    loop.add_argument("--address", required=True)
    loop.add_argument("--endpoint", required=True)
    args = parser.parse_args(argv)
    if args.command == "up":
        return miner(args)
    return train_loop(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
