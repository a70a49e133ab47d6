#!/usr/bin/python3
"""Writes the Office benchmark inputs into a folder: a long report as
python-docx writes it and as LibreOffice re-saves it, a 60-slide deck with a
native bar chart and a table on every slide (LibreOffice Impress), and a
20,000-row workbook with shared strings and cached formula results
(openpyxl, re-saved by LibreOffice Calc).

    make_office_samples.py <folder>
"""
import os
import random
import subprocess
import sys
import tempfile

import docx
import openpyxl

WORDS = ("arviointi hanke rahoitus tulos vaikuttavuus kysely vastaaja kunta alue yritys koulutus "
         "osaaminen työllisyys päätös tavoite mittari toimenpide evaluation outcome region").split()


def sentence(rnd, n):
    return " ".join(rnd.choice(WORDS) for _ in range(n))


def soffice(convert_to, source, outdir):
    profile = tempfile.mkdtemp(prefix="lo_profile_")
    subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--convert-to",
                    convert_to, "--outdir", outdir, source],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def report(path, rnd):
    d = docx.Document()
    d.sections[0].header.paragraphs[0].text = "Arviointiraportti"
    for chapter in range(60):
        d.add_heading("Luku %d %s" % (chapter + 1, sentence(rnd, 3)), level=1)
        for _ in range(45):
            d.add_paragraph(sentence(rnd, rnd.randint(20, 60)))
        if chapter % 2 == 0:
            table = d.add_table(rows=25, cols=6)
            for r in range(25):
                for c in range(6):
                    table.cell(r, c).text = sentence(rnd, 2) if c == 0 else str(rnd.randint(0, 999))
    d.save(path)


def bar_chart(rnd, slide):
    rows = "".join(
        '<table:table-row><table:table-cell office:value-type="string"><text:p>%s %d</text:p></table:table-cell>%s'
        "</table:table-row>" % (rnd.choice(WORDS), i, "".join(
            '<table:table-cell office:value-type="float" office:value="%d"/>' % rnd.randint(1, 500)
            for _ in range(3)))
        for i in range(12))
    return """<draw:frame svg:x="12cm" svg:y="3cm" svg:width="14cm" svg:height="10cm"><draw:object>
<office:document office:mimetype="application/vnd.oasis.opendocument.chart" office:version="1.3"><office:body><office:chart>
<chart:chart chart:class="chart:bar" svg:width="14cm" svg:height="10cm"><chart:title><text:p>Kaavio %d</text:p></chart:title>
<chart:plot-area table:cell-range-address="local-table.$A$1:.$D$13" chart:data-source-has-labels="both">
<chart:axis chart:dimension="x" chart:name="primary-x"><chart:categories table:cell-range-address="local-table.$A$2:.$A$13"/></chart:axis>
<chart:axis chart:dimension="y" chart:name="primary-y"/>
<chart:series chart:values-cell-range-address="local-table.$B$2:.$B$13" chart:label-cell-address="local-table.$B$1" chart:class="chart:bar"/>
<chart:series chart:values-cell-range-address="local-table.$C$2:.$C$13" chart:label-cell-address="local-table.$C$1" chart:class="chart:bar"/>
<chart:series chart:values-cell-range-address="local-table.$D$2:.$D$13" chart:label-cell-address="local-table.$D$1" chart:class="chart:bar"/>
</chart:plot-area><table:table table:name="local-table">
<table:table-header-columns><table:table-column/></table:table-header-columns>
<table:table-columns><table:table-column table:number-columns-repeated="3"/></table:table-columns>
<table:table-header-rows><table:table-row><table:table-cell/>
<table:table-cell office:value-type="string"><text:p>2023</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>2024</text:p></table:table-cell>
<table:table-cell office:value-type="string"><text:p>2025</text:p></table:table-cell></table:table-row></table:table-header-rows>
<table:table-rows>%s</table:table-rows></table:table></chart:chart></office:chart></office:body></office:document>
</draw:object></draw:frame>""" % (slide, rows)


def deck(path, rnd):
    pages = []
    for s in range(60):
        bullets = "".join("<text:p>%s</text:p>" % sentence(rnd, 12) for _ in range(6))
        cells = "".join(
            "<table:table-row>%s</table:table-row>" % "".join(
                "<table:table-cell><text:p>%s</text:p></table:table-cell>" % sentence(rnd, 2) for _ in range(3))
            for _ in range(5))
        pages.append(
            '<draw:page draw:name="s%d"><draw:frame svg:x="1cm" svg:y="0.5cm" svg:width="24cm" svg:height="2cm">'
            "<draw:text-box><text:p>Dia %d: %s</text:p></draw:text-box></draw:frame>"
            '<draw:frame svg:x="1cm" svg:y="3cm" svg:width="10cm" svg:height="5cm"><draw:text-box>%s</draw:text-box>'
            '</draw:frame><draw:frame svg:x="1cm" svg:y="9cm" svg:width="10cm" svg:height="4cm"><table:table>'
            "<table:table-column table:number-columns-repeated=\"3\"/>%s</table:table></draw:frame>%s</draw:page>"
            % (s, s + 1, sentence(rnd, 4), bullets, cells, bar_chart(rnd, s + 1)))
    source = path[:-5] + ".fodp"
    with open(source, "w", encoding="utf-8") as f:
        f.write("""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.presentation"><office:body><office:presentation>%s
</office:presentation></office:body></office:document>""" % "".join(pages))
    soffice("pptx", source, os.path.dirname(path))
    os.remove(source)


def workbook(path, rnd):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Vastaukset"
    ws.append(["Vastaaja", "Kunta", "Alue"] + ["K%d" % i for i in range(1, 9)] + ["Summa"])
    for r in range(2, 20002):
        ws.append(["V%05d" % r, rnd.choice(WORDS), rnd.choice(WORDS)] + [rnd.randint(1, 5) for _ in range(8)]
                  + ["=SUM(D%d:K%d)" % (r, r)])
    summary = wb.create_sheet("Yhteenveto")
    for r in range(1, 200):
        summary.append([sentence(rnd, 4), "=AVERAGE(Vastaukset!D2:D20001)", rnd.random()])
    source = path[:-5] + "_openpyxl.xlsx"
    wb.save(source)
    soffice("xlsx:Calc MS Excel 2007 XML", source, os.path.join(os.path.dirname(path), "calc"))
    os.replace(os.path.join(os.path.dirname(path), "calc", os.path.basename(source)), path)
    os.rmdir(os.path.join(os.path.dirname(path), "calc"))
    os.remove(source)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rnd = random.Random(11)
    report(os.path.join(out, "report_python_docx.docx"), rnd)
    os.makedirs(os.path.join(out, "lo"), exist_ok=True)
    soffice("docx", os.path.join(out, "report_python_docx.docx"), os.path.join(out, "lo"))
    os.replace(os.path.join(out, "lo", "report_python_docx.docx"), os.path.join(out, "report_libreoffice.docx"))
    os.rmdir(os.path.join(out, "lo"))
    deck(os.path.join(out, "deck_impress.pptx"), rnd)
    workbook(os.path.join(out, "survey_calc.xlsx"), rnd)


if __name__ == "__main__":
    sys.exit(main())
