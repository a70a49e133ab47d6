"""A large registry workbook for the benchmark, written by pandas (openpyxl),
and the peer's figure: pandas.read_excel plus the same distinct-project
group-by, timed on the same file.
  make_registry.py write FILE ROWS
  make_registry.py peer FILE"""
import sys
import time

import pandas as pd

CATEGORIES = ["Hankerahoitus", "Neuvontakorvaus", "Rakennetuki", "Yritystuki"]


def write(path, rows):
    # ROWS counts worksheet rows with the header: 100,000 is the reader's limit.
    rows -= 1
    projects = max(1, rows * 3 // 5)
    data = {"Hanketunnus": [], "Rahoitus": [], "Y-tunnus": [], "Hakemustyyppi": [], "Paatos": []}
    for i in range(rows):
        p = (i * 7919) % projects
        data["Hanketunnus"].append(f"H-{p:06d}")
        data["Rahoitus"].append(CATEGORIES[p % 4])
        data["Y-tunnus"].append(f"{1000000 + p % 20000}-{p % 10}" if i % 11 else "-")
        data["Hakemustyyppi"].append("Yritys" if p % 4 == 3 else "Hanke")
        data["Paatos"].append(f"D{i:07d}")
    pd.DataFrame(data).to_excel(path, index=False, sheet_name="Rekisteri")


def peer(path):
    start = time.perf_counter()
    df = pd.read_excel(path, engine="openpyxl", dtype=str)
    read = time.perf_counter() - start
    df["Hanketunnus"] = df["Hanketunnus"].str.strip()
    counts = df.groupby("Rahoitus")["Hanketunnus"].nunique()
    total = df["Hanketunnus"].nunique()
    shares = (100.0 * counts / total).round(6)
    elapsed = time.perf_counter() - start
    print(f"pandas.read_excel + group-by: {elapsed:.3f} s (read {read:.3f} s); "
          f"{total} distinct projects, {len(shares)} categories")


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], int(sys.argv[3]))
    else:
        peer(sys.argv[2])
