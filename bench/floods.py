"""The long form of tests/e2e/test_floods.py: the same table of screens (the menu, the tone loop,
the timing screen's entry, the editor's entry), each flooded with a million random bytes and
50 000 escape fragments (a hundred times the test's), round after round, with fresh seeds.

    /usr/bin/python3 bench/floods.py build/foxtone [rounds] [--bytes N] [--fragments N] [--seed S]
"""

import argparse
import os
import random
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default="build/foxtone")
    parser.add_argument("rounds", nargs="?", type=int, default=1)
    parser.add_argument("--bytes", type=int, default=1000000)
    parser.add_argument("--fragments", type=int, default=50000)
    parser.add_argument("--seed", type=int, default=random.SystemRandom().randrange(1 << 31))
    args = parser.parse_args()
    os.environ["FOXTONE_BINARY"] = os.path.abspath(args.binary)
    os.environ.setdefault("LANG", "C.UTF-8")
    import test_floods  # noqa: E402 (reads FOXTONE_BINARY)

    failed = 0
    for round_number in range(args.rounds):
        began = time.monotonic()
        seed = args.seed + 100 * round_number
        failed += test_floods.run_table(args.bytes, args.fragments, seed)
        print("round %d: %.0f s" % (round_number + 1, time.monotonic() - began), flush=True)
    print("%d rounds of %d screens, %d failed" % (args.rounds, len(test_floods.SCREENS), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
