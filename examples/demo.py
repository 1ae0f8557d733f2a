"""Placeholder until the plug-in frame lands: reports what is built."""
import importlib.util

for name in ("tessaline_plugins", "tessaline_python"):
    spec = importlib.util.find_spec(name)
    print(f"{name}: {'installed at ' + spec.origin if spec else 'not built yet'}")
