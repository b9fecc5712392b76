"""Imported by tellusyn-field before NumPy: NumPy's BLAS (OpenBLAS) kept
to the calling thread.  The tool does no linear algebra, and OpenBLAS
otherwise starts a thread for each core when NumPy is imported, each of
which spins for a while before it sleeps: about a second of processor
time on 15 cores, even with --threads 1.  A value the environment gives
already is kept.  (Run as python -m tellusyn_array, NumPy is imported
before the tool, and this comes too late.)"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
