"""What every test shares: the source tree's module/ folder on the import
path, where tellusyn_array.py lives beside the extensions built in place."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "module"))
