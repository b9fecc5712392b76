"""What the benches share: the best time of a call over repeats, and the
processor they ran on (its model name and wide vector flags), for the
figures they print."""
from __future__ import division

import timeit


def best_seconds(function, repeat):
    """The least time (s) of repeat calls of function."""
    best = float("inf")
    for _ in range(repeat):
        start = timeit.default_timer()
        function()
        best = min(best, timeit.default_timer() - start)
    return best


def processor():
    """/proc/cpuinfo's model name and which of avx2, avx512f it lists."""
    name, flags = "unknown", set()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name") and name == "unknown":
                    name = line.split(":", 1)[1].strip()
                elif line.startswith("flags"):
                    flags = set(line.split(":", 1)[1].split())
    except IOError:
        pass
    return name, " ".join("%s %s" % (f, "yes" if f in flags else "no") for f in ("avx2", "avx512f"))
