"""The command line every suite's scenario script has:

    SCRIPT --list                 the scenarios, one a line (ctest makes a test of each)
    SCRIPT SCENARIO [OPTIONS]     runs one scenario, and says so when it passed
"""

import argparse
import contextlib
import sys

from desktop import Skipped

# The status ctest counts as a skip (SKIP_RETURN_CODE).
SKIPPED = 77


def run_scenario(scenarios, add_options, around=None):
    """scenarios maps each name to a function of the parsed arguments;
    add_options(parser) adds the suite's options; around(args), if given,
    is a context the scenario runs in."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(scenarios))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario")
    add_options(parser)
    args = parser.parse_args()
    if args.scenario not in scenarios:
        parser.error("no scenario " + args.scenario)
    try:
        with around(args) if around else contextlib.nullcontext():
            scenarios[args.scenario](args)
    except Skipped as skipped:
        print("%s: skipped: %s" % (args.scenario, skipped))
        sys.exit(SKIPPED)
    print("%s: passed" % args.scenario)
