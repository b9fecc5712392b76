"""The release of tellusyn, written once: setup.py reads it from here (by
its text, without importing it), and tellusyn_array gives it as
__version__."""
__version__ = "1.0.0"
