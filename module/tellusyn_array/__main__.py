"""python -m tellusyn_array: the command-line tool tellusyn-field
(tellusyn_array._cli).  Run so, NumPy is imported with the package, before
the tool: the console script (module/_tellusyn_field.py) keeps NumPy's
BLAS to one thread first."""
import sys

from tellusyn_array._cli import main

if __name__ == "__main__":
    sys.exit(main())
