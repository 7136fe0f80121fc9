#!/usr/bin/python3
"""The tables of tools/sweep, read and written as CSV.

  sweep_table.py prepare TEMPLATE TABLE SWEEP   check TABLE against the template decks, then write
                                                SWEEP/runs/NNNN/{INPUT.WAM,PARNR.WAM}, SWEEP/table.csv
                                                and SWEEP/rows
  sweep_table.py gather SWEEP                   write SWEEP/results.csv from the run directories

A refusal is one line on standard error and exit status 1; gather also exits 1 when a run did not
end normally, after writing the CSV.
"""
import csv
import io
import os
import re
import sys

DECKS = ("INPUT.WAM", "PARNR.WAM")
NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
PLACEHOLDER = re.compile(rb"\{([A-Za-z_][A-Za-z0-9_]*)\}")
# One number as the card reader takes it: a sign, digits with at most one point, an exponent.
NUMBER = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([EeDd][+-]?[0-9]+)?")


class Refused(Exception):
    pass


def read_table(path, numbers=True):
    """(names, rows) of a CSV table: a line of column names, then one value per column per row,
    each one number unless `numbers` is off (gather only echoes the values).

    A UTF-8 byte-order mark and blanks or tabs around a value are dropped; blank lines are skipped.
    """
    try:
        with open(path, encoding="utf-8-sig", newline="") as f:
            records = list(_records(csv.reader(f, strict=True)))
    except UnicodeDecodeError:
        raise Refused("not UTF-8 text")
    except csv.Error as e:
        raise Refused(f"not a CSV table: {e}")
    except OSError as e:
        raise Refused(f"cannot read it: {e.strerror}")
    if not records:
        raise Refused("no column names")
    names = []
    for field in records[0][1]:
        name = field.strip(" \t")
        if not NAME.fullmatch(name):
            raise Refused(f'column name "{name}" is not a name')
        if name in names:
            raise Refused(f"column {name} twice")
        names.append(name)
    rows = []
    for line, fields in records[1:]:
        if len(fields) != len(names):
            raise Refused(f"line {line} has {len(fields)} values for {len(names)} columns")
        values = []
        for column, field in enumerate(fields, 1):
            value = field.strip(" \t")
            if value == "":
                raise Refused(f"line {line}: no value in column {column}")
            if numbers and not NUMBER.fullmatch(value):
                raise Refused(
                    f"line {line} (row {len(rows) + 1}), column {column} ({names[column - 1]}): "
                    f"{ascii(value)} is not one number"
                )
            values.append(value)
        rows.append(values)
    if not rows:
        raise Refused("no rows")
    return names, rows


def _records(reader):
    for fields in reader:
        if len(fields) == 0 or (len(fields) == 1 and fields[0].strip(" \t") == ""):
            continue  # a blank line
        yield reader.line_num, fields


def csv_text(rows):
    out = io.StringIO()
    csv.writer(out, lineterminator="\n").writerows(rows)
    return out.getvalue()


def quoted(text):
    """A field always in quotes, as the result and message columns are written; empty stays empty."""
    if text == "":
        return ""
    out = io.StringIO()
    csv.writer(out, quoting=csv.QUOTE_ALL, lineterminator="").writerow([text])
    return out.getvalue()


def deck_lines(path):
    """The lines of a template deck as bytes, without their line ends."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in lines]


def prepare(template, table, sweep):
    try:
        names, rows = read_table(table)
    except Refused as e:
        raise Refused(f"{table}: {e}")
    decks = {deck: deck_lines(os.path.join(template, deck)) for deck in DECKS}
    used = {m.group(1).decode() for lines in decks.values() for line in lines for m in PLACEHOLDER.finditer(line)}
    for name in names:
        if name not in used:
            raise Refused(f"column {name} of {table} appears in neither deck of {template}")
    for name in sorted(used):
        if name not in names:
            raise Refused(f"placeholder {{{name}}} of {template} has no column in {table}")

    runs = os.path.join(sweep, "runs")
    os.makedirs(runs, exist_ok=True)
    for r, values in enumerate(rows, 1):
        directory = os.path.join(runs, f"{r:04d}")
        os.mkdir(directory)
        filled = {name.encode(): value.encode() for name, value in zip(names, values)}
        for deck, lines in decks.items():
            # One pass: a value is never read as a placeholder itself.
            text = b"".join(PLACEHOLDER.sub(lambda m: filled[m.group(1)], line) + b"\n" for line in lines)
            with open(os.path.join(directory, deck), "wb") as f:
                f.write(text)
    # The table as the runs were made from it, for gather.
    with open(os.path.join(sweep, "table.csv"), "w", encoding="utf-8", newline="") as f:
        f.write(csv_text([names] + rows))
    with open(os.path.join(sweep, "rows"), "w") as f:
        f.write(f"{len(rows)}\n")


def screen_lines(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "surrogateescape")
    except OSError:
        return []
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


OPTIMIZATION_INDEX = re.compile(r" *-?[0-9]+")
STEP_LINE = re.compile(r" +[-0-9.*]+ +[-0-9.*]+ +[-0-9.*]+ +[-0-9.*]+")
PLAIN_MERIT = re.compile(r"[0-9]+(\.[0-9]*)?")


def summarize_screen(lines):
    """(best_merit, result, last line) of a run's screen.

    A result line is "F=..." (analysis) or an evaluation index in 3 columns and ":" (optimization).
    An evaluation prints one line per frequency pass, each with the merit summed so far, so an
    evaluation is a run of lines with the same index and its merit the one on its last line; the
    trial-step line (four numbers) ends a trial evaluation. The best merit is the smallest of the
    base (index 0) and trial (-1) evaluations.
    """
    best, result, last = "", "", ""
    evaluation = None  # (index, merit) of the evaluation being read

    def close():
        nonlocal best, evaluation
        if evaluation is not None:
            index, merit = evaluation
            if index <= 0 and PLAIN_MERIT.fullmatch(merit) and (best == "" or float(merit) < float(best)):
                best = merit
        evaluation = None

    for line in lines:
        last = line
        if line.startswith("F="):
            result = line
        elif line[3:4] == ":" and OPTIMIZATION_INDEX.fullmatch(line[:3]):
            index = int(line[:3])
            if evaluation is not None and evaluation[0] != index:
                close()
            evaluation = (index, line[4:14].replace(" ", ""))
            result = line
        elif STEP_LINE.fullmatch(line):
            close()
    close()
    return best, result.rstrip(" \t"), last.rstrip(" \t")


def gather(sweep):
    try:
        with open(os.path.join(sweep, "rows")) as f:
            count = int(f.read())
    except (OSError, ValueError):
        raise Refused(f"{sweep} is not a prepared sweep")
    table = os.path.join(sweep, "table.csv")
    try:
        names, rows = read_table(table, numbers=False)
    except Refused as e:
        raise Refused(f"{table}: {e}")
    if len(rows) != count:
        raise Refused(f"{table} has {len(rows)} rows, the sweep {count}")
    failed = 0
    lines = [csv_text([["row", "directory"] + names + ["status", "best_merit", "result", "message"]])]
    for r, values in enumerate(rows, 1):
        directory = f"runs/{r:04d}"
        try:
            with open(os.path.join(sweep, directory, "status"), errors="surrogateescape") as f:
                status = f.read().strip()
        except OSError:
            status = ""
        if status != "0":
            failed += 1
        best, result, last = summarize_screen(screen_lines(os.path.join(sweep, directory, "screen.txt")))
        message = "no exit status: the run did not finish" if status == "" else last if status != "0" else ""
        head = csv_text([[str(r), directory] + values + [status, best]]).rstrip("\n")
        lines.append(f"{head},{quoted(result)},{quoted(message)}\n")
    results = os.path.join(sweep, "results.csv")
    with open(results + ".tmp", "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
        f.write("".join(lines))
    os.replace(results + ".tmp", results)
    print(f"{count} runs, {count - failed} ended normally, {failed} did not; results in {results}")
    return 1 if failed else 0


def main(argv):
    try:
        if len(argv) == 4 and argv[0] == "prepare":
            prepare(*argv[1:])
            return 0
        if len(argv) == 2 and argv[0] == "gather":
            return gather(argv[1])
        print("usage: sweep_table.py prepare TEMPLATE TABLE SWEEP | gather SWEEP", file=sys.stderr)
        return 1
    except Refused as e:
        print(f"sweep: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"sweep: {e.filename}: {e.strerror}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
