"""Stand-in for the Velmora command-line tool, for the mining dashboard.

  velmora up
      the miner: prints progress lines until it is terminated (exit 0)
  velmora uvo pool train-loop POOL_ID --worker-id ID --address ADDR --endpoint URL
      the training worker: needs the training stack on PYTHONPATH (exit 3
      without it), then prints training steps until it is terminated (exit 0)

It computes nothing and talks to no pool. Knobs (environment):
  VELMORA_LOCALNET_TICK_MS=N        milliseconds between progress lines (default 500)
  VELMORA_LOCALNET_EXIT_AFTER=N     end on its own after N progress lines ...
  VELMORA_LOCALNET_EXIT_CODE=N      ... with this exit code (default 0)
  VELMORA_LOCALNET_CRASH=1          die by a signal after the first line
  VELMORA_LOCALNET_IGNORE_TERM=1    ignore the terminate request (only a kill stops it)
"""
import argparse
import os
import signal
import sys
import time

STACK = ("torch", "transformers", "peft", "trl", "accelerate", "datasets", "sentence_transformers")


class Stop(Exception):
    pass


def on_term(signum, frame):
    raise Stop()


def knob(name, default):
    value = os.environ.get(name, "")
    return int(value) if value.strip() else default


def run_loop(first_lines, line_for):
    if os.environ.get("VELMORA_LOCALNET_IGNORE_TERM"):
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
    else:
        signal.signal(signal.SIGTERM, on_term)
    tick = knob("VELMORA_LOCALNET_TICK_MS", 500) / 1000.0
    exit_after = knob("VELMORA_LOCALNET_EXIT_AFTER", -1)
    try:
        for line in first_lines:
            print(line, flush=True)
        if os.environ.get("VELMORA_LOCALNET_CRASH"):
            os.kill(os.getpid(), signal.SIGKILL)
        n = 0
        while exit_after < 0 or n < exit_after:
            time.sleep(tick)
            n += 1
            print(line_for(n), flush=True)
        return knob("VELMORA_LOCALNET_EXIT_CODE", 0)
    except Stop:
        print("stopped", flush=True)
        return 0


def miner(args):
    return run_loop(
        ["velmora 1.9.12 (local stand-in) miner starting", "connected to the local pool"],
        lambda n: "share %d accepted, 1.25 MH/s" % n,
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
