#!/usr/bin/python3
"""Writes resources/Raporttipohja.docx, the default report template that the
service imports when the front end names none. House convention: a title
page, a table of contents (a real TOC field that Word updates), numbered
chapters on three levels in Heading 1-3, and under each evaluated chapter an
"Arviointikysymykset" list and an "Arviointikriteerit" list.

Run from the repository root: /usr/bin/python3 scripts/generate_report_template.py
"""
import docx
from docx.enum.style import WD_STYLE_TYPE
from docx.enum.text import WD_ALIGN_PARAGRAPH, WD_BREAK
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
from docx.shared import Pt

# (number, title, guidance, questions, criteria, children)
CHAPTERS = [
    ("1", "Johdanto", None, [], [], [
        ("1.1", "Arvioinnin tausta ja tavoitteet",
         "Kuvaa arvioitava hanke tai ohjelma, sen tavoitteet ja arvioinnin tarkoitus.", [], [], []),
        ("1.2", "Arviointitehtävä ja arviointikysymykset",
         "Kuvaa toimeksianto, arvioinnin rajaukset ja pääkysymykset.", [], [], []),
        ("1.3", "Aineistot ja menetelmät",
         "Kuvaa käytetyt aineistot, menetelmät ja niiden luotettavuus.", [], [], []),
    ]),
    ("2", "Arvioinnin tulokset", None, [], [], [
        ("2.1", "Relevanssi", None,
         ["Miten hyvin hankkeen tavoitteet vastasivat kohderyhmän tarpeita?",
          "Miten hanke sopi yhteen muiden toimien ja ohjelmien kanssa?"],
         ["Tavoitteet perustuvat tunnistettuihin tarpeisiin.",
          "Kohderyhmä on määritelty ja tavoitettavissa."], []),
        ("2.2", "Tuloksellisuus", None, [], [], [
            ("2.2.1", "Tavoitteiden saavuttaminen", None,
             ["Missä määrin hankkeen tavoitteet saavutettiin?",
              "Mitkä tekijät edistivät tai estivät tavoitteiden saavuttamista?"],
             ["Asetetut määrälliset tavoitteet toteutuivat.",
              "Toteutus eteni suunnitellussa aikataulussa."], []),
            ("2.2.2", "Vaikutukset kohderyhmiin", None,
             ["Millaisia muutoksia kohderyhmissä on havaittavissa?"],
             ["Kohderyhmät raportoivat myönteisiä muutoksia."], []),
        ]),
        ("2.3", "Tehokkuus", None,
         ["Olivatko käytetyt resurssit oikeassa suhteessa saavutettuihin tuloksiin?"],
         ["Kustannukset pysyivät talousarviossa.",
          "Resurssit kohdennettiin tuloksia tuottaviin toimiin."], []),
        ("2.4", "Vaikuttavuus ja kestävyys", None,
         ["Millaisia pidemmän aikavälin vaikutuksia hankkeella on?",
          "Jatkuvatko toiminnot ja tulokset rahoituksen päätyttyä?"],
         ["Toiminnoille on sovittu jatkuvuus ja vastuutahot.",
          "Tulokset on levitetty ja otettu käyttöön."], []),
    ]),
    ("3", "Johtopäätökset ja suositukset", None, [], [], [
        ("3.1", "Johtopäätökset",
         "Kokoa arvioinnin keskeiset havainnot arviointikysymyksittäin.", [], [], []),
        ("3.2", "Suositukset",
         "Esitä perustellut ja toteuttamiskelpoiset suositukset.", [], [], []),
    ]),
    ("4", "Lähteet", None, [], [], []),
]


def page_break(document):
    document.add_paragraph().add_run().add_break(WD_BREAK.PAGE)


def field_run(paragraph, kind, text=None):
    run = paragraph.add_run()
    if kind == "instr":
        instr = OxmlElement("w:instrText")
        instr.set(qn("xml:space"), "preserve")
        instr.text = text
        run._r.append(instr)
    else:
        char = OxmlElement("w:fldChar")
        char.set(qn("w:fldCharType"), kind)
        run._r.append(char)
    return run


def table_of_contents(document, entries):
    """A TOC field over heading levels 1-3 whose cached result lists the chapters."""
    document.add_paragraph("Sisällys", style="TOC Heading")
    styles = {1: "toc 1", 2: "toc 2", 3: "toc 3"}
    for level, name in styles.items():
        if name not in [s.name for s in document.styles]:
            style = document.styles.add_style(name, WD_STYLE_TYPE.PARAGRAPH)
            style.base_style = document.styles["Normal"]
            style.paragraph_format.left_indent = Pt(12 * (level - 1))
    for index, (level, text) in enumerate(entries):
        p = document.add_paragraph(style=styles[level])
        if index == 0:
            field_run(p, "begin")
            field_run(p, "instr", ' TOC \\o "1-3" \\h \\z \\u ')
            field_run(p, "separate")
        p.add_run(text)
        if index == len(entries) - 1:
            field_run(p, "end")


def add_list(document, marker, items, style):
    if not items:
        return
    document.add_paragraph(marker + ":")
    for item in items:
        document.add_paragraph(item, style=style)


def add_chapter(document, chapter, level, toc):
    number, title, guidance, questions, criteria, children = chapter
    document.add_heading(f"{number} {title}", level=level)
    if guidance:
        document.add_paragraph(guidance)
    # Bullets rather than Word numbering, which would run on across chapters.
    add_list(document, "Arviointikysymykset", questions, "List Bullet")
    add_list(document, "Arviointikriteerit", criteria, "List Bullet")
    for child in children:
        add_chapter(document, child, level + 1, toc)


def toc_entries(chapters, level=1):
    for number, title, _, _, _, children in chapters:
        yield level, f"{number} {title}"
        yield from toc_entries(children, level + 1)


def main():
    document = docx.Document()
    document.core_properties.title = "Arviointiraportti"
    document.core_properties.language = "fi-FI"

    title = document.add_paragraph("ARVIOINTIRAPORTTI", style="Title")
    title.alignment = WD_ALIGN_PARAGRAPH.CENTER
    name = document.add_paragraph("Arvioitavan hankkeen nimi – loppuarviointi", style="Subtitle")
    name.alignment = WD_ALIGN_PARAGRAPH.CENTER
    date = document.add_paragraph("xx.xx.2026")
    date.alignment = WD_ALIGN_PARAGRAPH.CENTER
    page_break(document)

    table_of_contents(document, list(toc_entries(CHAPTERS)))
    page_break(document)

    for chapter in CHAPTERS:
        add_chapter(document, chapter, 1, None)

    document.save("resources/Raporttipohja.docx")


if __name__ == "__main__":
    main()
