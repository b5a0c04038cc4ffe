"""Independent reader and writer of .xlsx files for the tests, built on openpyxl.

    xlsx_probe.py dump FILE    prints every sheet, cell, column width and cell number format, one per line
    xlsx_probe.py make FILE    writes a small workbook of openpyxl's own making
    xlsx_probe.py rich FILE    the same with a formula, a bold cell, merged cells and a chart
    xlsx_probe.py formula FILE the small workbook with one formula and nothing else the host drops

Dump lines (tab-separated; texts as UTF-8 hex so that any character survives the pipe):
    sheet NAME_HEX ACTIVE(0|1)
    cell ROW COLUMN KIND VALUE       KIND: n number, s text (hex), b boolean, d date (serial days)
    format ROW COLUMN CODE_HEX       only for cells with a value and a format other than General
    width COLUMN WIDTH               character width of columns with their own width
"""
import datetime
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

import openpyxl
from openpyxl.utils import get_column_letter

EPOCH = datetime.datetime(1899, 12, 30)


def hexed(text):
    return text.encode("utf-8").hex() or "-"


def serial(value):
    if isinstance(value, datetime.datetime):
        return (value - EPOCH).total_seconds() / 86400.0
    if isinstance(value, datetime.date):
        return float((value - EPOCH.date()).days)
    if isinstance(value, datetime.time):
        return (value.hour * 3600 + value.minute * 60 + value.second + value.microsecond / 1e6) / 86400.0
    raise TypeError(value)


def character_width(stored):
    # Stored widths include the cell padding; convert back to the width in characters.
    pixels = int(((256 * stored + int(128 / 7)) / 256) * 7)
    return round((pixels - 5) / 7, 2)


MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
RELS = "{http://schemas.openxmlformats.org/package/2006/relationships}"
DOC_RELS = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"


def custom_widths(path, title):
    # openpyxl reports every column width as custom, so the flag is read from the sheet's own XML.
    with zipfile.ZipFile(path) as package:
        workbook = ElementTree.fromstring(package.read("xl/workbook.xml"))
        rels = ElementTree.fromstring(package.read("xl/_rels/workbook.xml.rels"))
        targets = {rel.get("Id"): rel.get("Target") for rel in rels.iter(RELS + "Relationship")}
        for entry in workbook.iter(MAIN + "sheet"):
            if entry.get("name") == title:
                target = targets[entry.get(DOC_RELS + "id")].lstrip("/")
                part = target if target.startswith("xl/") else "xl/" + target
                sheet = ElementTree.fromstring(package.read(part))
        widths = {}
        for col in sheet.iter(MAIN + "col"):
            if col.get("customWidth") in ("1", "true") and col.get("width") is not None:
                for column in range(int(col.get("min")), int(col.get("max")) + 1):
                    widths[column] = character_width(float(col.get("width")))
        return widths


def dump(path):
    book = openpyxl.load_workbook(path)
    active = book.active.title
    out = []
    for sheet in book.worksheets:
        out.append("sheet\t%s\t%d" % (hexed(sheet.title), sheet.title == active))
        # Only the cells the file holds: a sheet may use its far corner without filling what lies between.
        for (row, column) in sorted(sheet._cells):
            cell = sheet._cells[(row, column)]
            value = cell.value
            if value is None:
                continue
            if isinstance(value, bool):
                out.append("cell\t%d\t%d\tb\t%d" % (cell.row, cell.column, value))
            elif isinstance(value, (int, float)):
                out.append("cell\t%d\t%d\tn\t%r" % (cell.row, cell.column, float(value)))
            elif isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
                out.append("cell\t%d\t%d\td\t%r" % (cell.row, cell.column, serial(value)))
            else:
                out.append("cell\t%d\t%d\ts\t%s" % (cell.row, cell.column, hexed(str(value))))
            if cell.number_format != "General":
                out.append("format\t%d\t%d\t%s" % (cell.row, cell.column, hexed(cell.number_format)))
        for column, width in custom_widths(path, sheet.title).items():
            out.append("width\t%d\t%r" % (column, width))
    sys.stdout.write("\n".join(out) + "\n")


def make(path):
    book = openpyxl.Workbook()
    first = book.active
    first.title = "Measured"
    first["A1"] = "Wavelength [nm]"
    first["B1"] = "Counts"
    for i in range(2, 12):
        first.cell(row=i, column=1, value=400.5 + i)
        first.cell(row=i, column=2, value=(i * 37) % 11 * 1.25)
    first["C1"] = True
    first["D1"] = datetime.datetime(2024, 3, 5, 10, 20, 30)
    first["D1"].number_format = "yyyy-mm-dd hh:mm:ss"
    first["E1"] = "Grün ü € 温度"
    first.column_dimensions["A"].width = 20
    second = book.create_sheet("1234567U1_01")
    second["A7"] = 500.0
    second["B7"] = 12.5
    second["C2"] = "last"
    book.save(path)


def formula(path):
    make(path)
    book = openpyxl.load_workbook(path)
    book["Measured"]["F1"] = "=SUM(B2:B11)"
    book.save(path)


def rich(path):
    make(path)
    from openpyxl.chart import LineChart, Reference
    from openpyxl.styles import Font
    book = openpyxl.load_workbook(path)
    sheet = book["Measured"]
    sheet["F1"] = "=SUM(B2:B11)"
    sheet["A1"].font = Font(bold=True)
    sheet.merge_cells("G1:H1")
    chart = LineChart()
    chart.add_data(Reference(sheet, min_col=2, min_row=2, max_row=11))
    sheet.add_chart(chart, "J2")
    book.save(path)


if __name__ == "__main__":
    {"dump": dump, "make": make, "formula": formula, "rich": rich}[sys.argv[1]](sys.argv[2])
