"""Golden list of the interface: every description item of the library with the
checksum of its description (FNV-1a 64 folded to 16 bits) and its length in
bytes. The loader refuses a library that differs from it.

When an item is added or changed on purpose, rebuild the library and regenerate
this list from it, then review the diff:

    python python/tessaline_python/_golden.py build/pkg/tessaline_python/libtessaline_python.so
"""

# BEGIN GOLDEN
GOLDEN = (
    ("NAMESPACE_TESSALINE_PYTHON", 2733, 35),
    ("TESSALINE_PYTHON_ENUM_SWISSMODE", 4745, 146),
    ("TESSALINE_PYTHON_FUNC_NSE_RISK_FREE_RATE", 58495, 42),
    ("TESSALINE_PYTHON_FUNC_SMA", 45900, 47),
    ("TESSALINE_PYTHON_RECORD_ALLIGATORRESULT", 37535, 64),
    ("TESSALINE_PYTHON_RECORD_AROONRESULT", 53481, 49),
    ("TESSALINE_PYTHON_RECORD_ATRTSRESULT", 15356, 56),
    ("TESSALINE_PYTHON_RECORD_BBANDSRESULT", 7483, 65),
    ("TESSALINE_PYTHON_RECORD_CYBERCYCLEFEATURESRESULT", 15953, 106),
    ("TESSALINE_PYTHON_RECORD_CYBERCYCLERESULT", 23348, 60),
    ("TESSALINE_PYTHON_RECORD_CYCLETRENDANALYTICSRESULT", 756, 67),
    ("TESSALINE_PYTHON_RECORD_DONCHIANRESULT", 19459, 67),
    ("TESSALINE_PYTHON_RECORD_EHLERSLOOPSRESULT", 34161, 65),
    ("TESSALINE_PYTHON_RECORD_EMDRESULT", 56561, 61),
    ("TESSALINE_PYTHON_RECORD_FLAGPATTERNRESULT", 9714, 208),
    ("TESSALINE_PYTHON_RECORD_FLIPEVENTRESULT", 60214, 93),
    ("TESSALINE_PYTHON_RECORD_FRACTALSRESULT", 56150, 60),
    ("TESSALINE_PYTHON_RECORD_GAUSSIANHMMDIAGNOSTICSPY", 45313, 214),
    ("TESSALINE_PYTHON_RECORD_GAUSSIANHMMFITRESULTPY", 2686, 202),
    ("TESSALINE_PYTHON_RECORD_GAUSSIANHMMPARAMSPY", 3182, 169),
    ("TESSALINE_PYTHON_RECORD_GEOMETRICNEXTRESULT", 25353, 192),
    ("TESSALINE_PYTHON_RECORD_GEXRESULT", 11538, 65),
    ("TESSALINE_PYTHON_RECORD_GRIFFITHSDOMINANTCYCLEFEATURESRESULT", 17410, 77),
    ("TESSALINE_PYTHON_RECORD_HEIKINASHIRESULT", 49276, 74),
    ("TESSALINE_PYTHON_RECORD_HSPATTERNRESULT", 25195, 118),
    ("TESSALINE_PYTHON_RECORD_HTSINERESULT", 2147, 56),
    ("TESSALINE_PYTHON_RECORD_HURSTFEATURESRESULT", 7477, 177),
    ("TESSALINE_PYTHON_RECORD_ICHIMOKURESULT", 38780, 83),
    ("TESSALINE_PYTHON_RECORD_INSTANTANEOUSTRENDLINEFEATURESRESULT", 12859, 81),
    ("TESSALINE_PYTHON_RECORD_KELTNERRESULT", 5899, 66),
    ("TESSALINE_PYTHON_RECORD_MACDRESULT", 29554, 66),
    ("TESSALINE_PYTHON_RECORD_MAMARESULT", 7213, 50),
    ("TESSALINE_PYTHON_RECORD_MARKETSTRUCTURESTATERESULT", 61923, 252),
    ("TESSALINE_PYTHON_RECORD_OIZONESRESULT", 34161, 80),
    ("TESSALINE_PYTHON_RECORD_PAIRSROTATIONRESULT", 29545, 61),
    ("TESSALINE_PYTHON_RECORD_PHASORRESULT", 45044, 62),
    ("TESSALINE_PYTHON_RECORD_PIVOTPOINTSRESULT", 58547, 73),
    ("TESSALINE_PYTHON_RECORD_PMARESULT", 38629, 51),
    ("TESSALINE_PYTHON_RECORD_REGIMEFEATURESRESULT", 57312, 78),
    ("TESSALINE_PYTHON_RECORD_STOCHRESULT", 6163, 45),
    ("TESSALINE_PYTHON_RECORD_STRADDLERESULT", 11647, 93),
    ("TESSALINE_PYTHON_RECORD_SUPERTRENDRESULT", 1230, 62),
    ("TESSALINE_PYTHON_RECORD_SWINGPOINTRESULT", 5805, 68),
    ("TESSALINE_PYTHON_RECORD_SYSTEMEVALUATORRESULT", 24578, 216),
    ("TESSALINE_PYTHON_RECORD_TRENDFLEXFEATURESRESULT", 57940, 59),
    ("TESSALINE_PYTHON_RECORD_TRENDROCRESULT", 17645, 54),
    ("TESSALINE_PYTHON_RECORD_UDMARESULT", 63137, 50),
    ("TESSALINE_PYTHON_RECORD_ULTIMATEBANDSRESULT", 2905, 72),
    ("TESSALINE_PYTHON_RECORD_ULTIMATECHANNELRESULT", 41894, 74),
    ("TESSALINE_PYTHON_RECORD_VOLUMEPROFILERESULT", 14597, 65),
    ("TESSALINE_PYTHON_RECORD_VORTEXRESULT", 63421, 53),
    ("TESSALINE_PYTHON_RECORD_VOSSPREDICTORRESULT", 23384, 59),
    ("TESSALINE_PYTHON_RECORD_WAVETRENDRESULT", 21161, 53),
    ("TESSALINE_PYTHON_RECORD_ZEROLAGRESULT", 49769, 57),
)
# END GOLDEN


def _regenerate(library_path):
    import ctypes
    import importlib.util
    import os

    here = os.path.dirname(os.path.abspath(__file__))
    spec = importlib.util.spec_from_file_location("_tessaline_elf", os.path.join(here, "_elf.py"))
    elf = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(elf)
    lib = ctypes.CDLL(os.path.abspath(library_path))
    rows = []
    for symbol, size in sorted(elf.dynamic_symbols(library_path).items()):
        if not symbol.startswith("LINKWELL_META_"):
            continue
        raw = bytes((ctypes.c_uint8 * size).in_dll(lib, symbol))
        h = 0xCBF29CE484222325
        for b in raw:
            h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
        rows.append('    ("%s", %d, %d),\n' % (symbol[len("LINKWELL_META_"):], (h ^ (h >> 16) ^ (h >> 32) ^ (h >> 48)) & 0xFFFF, size))
    path = os.path.join(here, "_golden.py")
    with open(path) as f:
        text = f.read()
    head, rest = text.split("# BEGIN GOLDEN\n", 1)
    _, tail = rest.split("# END GOLDEN\n", 1)
    with open(path, "w") as f:
        f.write(head + "# BEGIN GOLDEN\nGOLDEN = (\n" + "".join(rows) + ")\n# END GOLDEN\n" + tail)
    print("%d items written to %s" % (len(rows), path))


if __name__ == "__main__":
    import sys

    _regenerate(sys.argv[1])
