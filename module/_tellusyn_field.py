"""The console script tellusyn-field: main runs the tool
(tellusyn_array._cli.main), whose package imports NumPy, after this
module's import has kept NumPy's BLAS (OpenBLAS) to the calling thread.
The tool does no linear algebra, and OpenBLAS otherwise starts a thread for
each core when NumPy is imported, each of which spins for a while before it
sleeps: about a second of processor time on 15 cores, even with --threads
1.  A value the environment gives already is kept.  The setting is the
tool's alone: importing tellusyn_array leaves it as it is.  (Run as python
-m tellusyn_array, NumPy is imported before the tool, and this comes too
late.)"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")


def main(argv=None):
    """Runs tellusyn-field on argv (default sys.argv[1:]); returns the exit
    status."""
    from tellusyn_array._cli import main as run
    return run(argv)
