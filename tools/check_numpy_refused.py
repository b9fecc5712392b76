"""Checks that an installed tellusyn refuses the NumPy of its environment,
one below the range it declares: importing tellusyn and tellusyn_array
raises ImportError (whatever NumPy's own check printed before it), and
the interpreter goes on.

    python tools/check_numpy_refused.py

Run with the environment's interpreter, in a folder that holds no tellusyn.
"""
from __future__ import print_function

import sys

import numpy


def main():
    problems = []
    for name in ("tellusyn", "tellusyn_array"):
        try:
            __import__(name)
        except ImportError as error:
            print("%s with NumPy %s: ImportError: %s" % (name, numpy.__version__, error))
        else:
            problems.append("%s imported with NumPy %s" % (name, numpy.__version__))
    for problem in problems:
        print("check_numpy_refused.py: %s" % problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
