#!/usr/bin/python3
"""Makes a realistic mixed source folder for the catalog scan benchmark.

A few seed documents of each Office format come from the real producers
(python3-docx, python3-openpyxl, reportlab and LibreOffice headless for the
slide decks); the rest are variations of those seeds whose text nodes are
rewritten inside the package, so several hundred distinct files are made in
a few minutes. CSV, Markdown and text files are written directly, as survey
exports and notes are. The folder also holds what a real project folder
holds: copies of the same file in two places, images, unsupported formats,
an Office lock file and a hidden folder.

Usage: make_source_corpus.py OUTPUT_DIR [TARGET_MB]   (default 150)
"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from docx import Document
from openpyxl import Workbook
from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

WORDS = (
    "arviointi hanke tulos vaikuttavuus kunta rahoitus kysely vastaaja työpaja haastattelu "
    "toimenpide tavoite kehittäminen yhteistyö osallistuja palvelu alue seuranta indikaattori "
    "toteutus resurssi verkosto koulutus asiakas kokemus muutos vuosi raportti suositus "
    "ohjelma hyöty vaikutus kestävyys johtopäätös havainto menetelmä aineisto tilasto"
).split()

FOLDERS = [
    "Aineistonkeruu/Dokumentit",
    "Aineistonkeruu/Haastattelut",
    "Aineistonkeruu/Kyselyt",
    "Aineistonkeruu/Tilastot",
    "Aineistonkeruu/Työpajat",
    "Aineistonkeruu/Caset/Kunta A",
    "Aineistonkeruu/Caset/Kunta B",
    "Raportit",
    "Esitykset",
]


def sentence(rng, words=12):
    text = " ".join(rng.choice(WORDS) for _ in range(words))
    return text[0].upper() + text[1:] + "."


def paragraph(rng, sentences=5):
    return " ".join(sentence(rng, rng.randint(6, 18)) for _ in range(sentences))


def scramble_text_nodes(xml, rng):
    """Replaces every word in the XML's text nodes, leaving markup alone."""
    def replace(match):
        return ">" + re.sub(r"[A-Za-zÄÖäö]{3,}", lambda _: rng.choice(WORDS), match.group(1)) + "<"
    return re.sub(r">([^<>]+)<", replace, xml)


def vary_package(seed, target, members, rng):
    """Copies an Office package, rewriting the text of the matching members."""
    with zipfile.ZipFile(seed) as src, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as dst:
        for info in src.infolist():
            data = src.read(info.filename)
            if re.fullmatch(members, info.filename):
                data = scramble_text_nodes(data.decode("utf-8"), rng).encode("utf-8")
            dst.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED)


def make_docx(path, rng, paragraphs):
    doc = Document()
    doc.add_heading("Arviointiraportti " + sentence(rng, 3), level=1)
    for i in range(paragraphs):
        if i % 40 == 0:
            doc.add_heading(sentence(rng, 4), level=2)
        doc.add_paragraph(paragraph(rng))
        if i % 60 == 30:
            table = doc.add_table(rows=12, cols=5)
            for row in table.rows:
                for cell in row.cells:
                    cell.text = rng.choice(WORDS) + " " + str(rng.randint(0, 999))
    doc.save(path)


def make_xlsx(path, rng, rows):
    book = Workbook()
    sheet = book.active
    sheet.title = "Vastaukset"
    sheet.append(["Vastaaja", "Kunta", "Ikäryhmä", "K1", "K2", "K3", "Avovastaus", "Summa"])
    for r in range(rows):
        sheet.append([r + 1, rng.choice(["Kunta A", "Kunta B", "Kunta C"]), rng.choice(["18-29", "30-49", "50-"]),
                      rng.randint(1, 5), rng.randint(1, 5), rng.randint(1, 5), sentence(rng, 8),
                      f"=D{r + 2}+E{r + 2}+F{r + 2}"])
    summary = book.create_sheet("Rahoitus")
    for r in range(rows // 10):
        summary.append([rng.choice(WORDS), rng.randint(1000, 90000), rng.random()])
    book.save(path)


def make_pdf(path, rng, pages):
    pdf = canvas.Canvas(str(path), pagesize=A4)
    for page in range(pages):
        text = pdf.beginText(50, 800)
        text.setFont("Helvetica", 9)
        for _ in range(70):
            text.textLine(sentence(rng, 14)[:110])
        pdf.drawText(text)
        pdf.showPage()
    pdf.save()


FODP_HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
"""


def make_pptx_seeds(folder, rng, count, slides):
    """Slide decks written by LibreOffice Impress from a flat OpenDocument."""
    work = tempfile.mkdtemp()
    seeds = []
    try:
        for n in range(count):
            parts = [FODP_HEAD]
            for s in range(slides):
                parts.append(f'<draw:page draw:name="s{s}">')
                parts.append('<draw:frame svg:x="1cm" svg:y="1cm" svg:width="24cm" svg:height="3cm">'
                             f'<draw:text-box><text:p>{sentence(rng, 5)}</text:p></draw:text-box></draw:frame>')
                parts.append('<draw:frame svg:x="1cm" svg:y="5cm" svg:width="24cm" svg:height="10cm">'
                             '<draw:text-box>')
                for _ in range(6):
                    parts.append(f"<text:p>{sentence(rng, 10)}</text:p>")
                parts.append("</draw:text-box></draw:frame>")
                if s % 3 == 1:
                    parts.append('<draw:frame svg:x="1cm" svg:y="12cm" svg:width="20cm" svg:height="5cm">'
                                 "<table:table><table:table-column table:number-columns-repeated=\"3\"/>")
                    for _ in range(4):
                        parts.append("<table:table-row>")
                        for _ in range(3):
                            parts.append(f"<table:table-cell><text:p>{rng.choice(WORDS)} {rng.randint(1, 99)}"
                                         "</text:p></table:table-cell>")
                        parts.append("</table:table-row>")
                    parts.append("</table:table></draw:frame>")
                parts.append("</draw:page>")
            parts.append("</office:presentation></office:body></office:document>")
            source = os.path.join(work, f"seed{n}.fodp")
            with open(source, "w", encoding="utf-8") as f:
                f.write("".join(parts))
        subprocess.run(["soffice", "--headless", "--norestore", f"-env:UserInstallation=file://{work}/profile",
                        "--convert-to", "pptx", "--outdir", folder] +
                       [os.path.join(work, f"seed{n}.fodp") for n in range(count)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        for n in range(count):
            seeds.append(os.path.join(folder, f"seed{n}.pptx"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return seeds


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    out = sys.argv[1]
    target_mb = float(sys.argv[2]) if len(sys.argv) > 2 else 150.0
    scale = target_mb / 150.0
    rng = random.Random(20261215)
    for folder in FOLDERS:
        os.makedirs(os.path.join(out, folder), exist_ok=True)
    seeds_dir = tempfile.mkdtemp()
    try:
        counts = {k: max(2, int(v * min(scale, 1.0) + 0.5)) for k, v in
                  {"docx": 90, "pptx": 40, "xlsx": 45, "pdf": 50, "csv": 60, "md": 50, "txt": 60}.items()}
        # Per-file size factor; 1.32 brings the default run to about 150 MB.
        size = max(scale, 0.05) * 1.32

        docx_seeds = []
        for n in range(6):
            path = os.path.join(seeds_dir, f"seed{n}.docx")
            make_docx(path, rng, int(400 * size) + 20)
            docx_seeds.append(path)
        xlsx_seeds = []
        for n in range(5):
            path = os.path.join(seeds_dir, f"seed{n}.xlsx")
            make_xlsx(path, rng, int(6000 * size) + 50)
            xlsx_seeds.append(path)
        pptx_seeds = make_pptx_seeds(seeds_dir, rng, 4, 24)

        def place(i, name):
            return os.path.join(out, FOLDERS[i % len(FOLDERS)], name)

        for i in range(counts["docx"]):
            vary_package(rng.choice(docx_seeds), place(i, f"muistio_{i:03d}.docx"), r"word/document\.xml", rng)
        for i in range(counts["xlsx"]):
            vary_package(rng.choice(xlsx_seeds), place(i + 3, f"tilasto_{i:03d}.xlsx"), r"xl/sharedStrings\.xml", rng)
        for i in range(counts["pptx"]):
            vary_package(rng.choice(pptx_seeds), place(i + 7, f"esitys_{i:03d}.pptx"), r"ppt/slides/slide\d+\.xml", rng)
        for i in range(counts["pdf"]):
            make_pdf(place(i + 1, f"raportti_{i:03d}.pdf"), rng, int(60 * size) + 2)
        for i in range(counts["csv"]):
            lines = ["sep=;"] if i % 4 == 0 else []
            lines.append("vastaaja;kunta;ikäryhmä;k1;k2;k3;avovastaus")
            for r in range(int(9000 * size) + 20):
                lines.append(f'{r + 1};{rng.choice(["Kunta A", "Kunta B"])};{rng.choice(["18-29", "30-49", "50-"])};'
                             f'{rng.randint(1, 5)};{rng.randint(1, 5)};{rng.randint(1, 5)};"{sentence(rng, 7)}"')
            write_text(place(i + 2, f"kysely_{i:03d}.csv"), "\n".join(lines) + "\n")
        for i in range(counts["md"]):
            parts = []
            for s in range(int(120 * size) + 3):
                parts.append(f"## {sentence(rng, 4)}\n\n{paragraph(rng, 8)}\n")
            write_text(place(i + 4, f"muistiinpanot_{i:03d}.md"), "\n".join(parts))
        for i in range(counts["txt"]):
            write_text(place(i + 5, f"litterointi_{i:03d}.txt"),
                       "\n\n".join(paragraph(rng, 10) for _ in range(int(300 * size) + 3)))

        # What real folders also hold.
        dupes = sorted(os.path.join(d, f) for d, _, fs in os.walk(out) for f in fs)[::25]
        for n, path in enumerate(dupes):
            shutil.copy(path, os.path.join(out, "Aineistonkeruu/Caset/Kunta A", f"kopio_{n}_" + os.path.basename(path)))
        png = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                            "1f15c4890000000d49444154789c6360000002000154a24f5d0000000049454e44ae426082")
        for n in range(10):
            with open(place(n, f"kuva_{n}.png"), "wb") as f:
                f.write(png)
        for n in range(5):
            write_text(place(n, f"vanha_{n}.odt"), "not read")
        write_text(place(0, "~$muistio_000.docx"), "lock")
        os.makedirs(os.path.join(out, ".git"), exist_ok=True)
        write_text(os.path.join(out, ".git", "config.txt"), "hidden")
    finally:
        shutil.rmtree(seeds_dir, ignore_errors=True)

    total = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(out) for f in fs)
    files = sum(len(fs) for _, _, fs in os.walk(out))
    print(f"corpus: {files} files, {total / 1e6:.1f} MB in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
