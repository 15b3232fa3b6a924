#!/usr/bin/python3
"""Writes the conformance table of docs/fidelity.md from conformance.txt, the file
whose facts conformance_test.cpp checks, so that the two cannot drift.

    /usr/bin/python3 tests/reader_oracle/conformance-table.py           # rewrite
    /usr/bin/python3 tests/reader_oracle/conformance-table.py --check   # compare

The table stands between the two marker lines below in docs/fidelity.md.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT = os.path.join(HERE, '..', '..', 'docs', 'fidelity.md')
BEGIN = ('<!-- conformance table: written by tests/reader_oracle/conformance-table.py'
         ' from tests/reader_oracle/conformance.txt -->')
END = '<!-- end of conformance table -->'


def count(lines, column, value):
    return sum(1 for f in lines if f[column] == value)


def table():
    lines = []
    with open(os.path.join(HERE, 'conformance.txt')) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                lines.append([x.strip() for x in line.split('|')] + [''] * 7)
    reads = [f for f in lines if f[2] == 'reads']
    summary = ('%d files. Against the suite: %d agree, %d agree per image, %d differ. '
               'Against giflib: %d agree, %d differ in documented classes; giflib reads '
               '%d of the files, and the codec reads %d of those identically.'
               % (len(lines), count(lines, 5, 'agrees'), count(lines, 5, 'agrees per image'),
                  count(lines, 5, 'differs'), count(lines, 4, 'agrees'),
                  len(lines) - count(lines, 4, 'agrees'), len(reads),
                  count(reads, 4, 'agrees')))
    rows = [summary, '',
            '| file | we read | giflib | the suite expects | against giflib '
            '| against the suite | why |',
            '|---|---|---|---|---|---|---|']
    for fields in lines:
        rows.append('| `' + fields[0] + '` | ' + ' | '.join(fields[1:7]) + ' |')
    return '\n'.join(rows) + '\n'


def main():
    with open(REPORT) as f:
        text = f.read()
    start = text.find(BEGIN)
    stop = text.find(END)
    if start < 0 or stop < start:
        sys.exit('docs/fidelity.md has no conformance table markers')
    start += len(BEGIN) + 1
    wanted = text[:start] + table() + text[stop:]
    if '--check' in sys.argv[1:]:
        if wanted != text:
            sys.exit('docs/fidelity.md: the conformance table is not what conformance.txt says; '
                     'run tests/reader_oracle/conformance-table.py')
        print('docs/fidelity.md: conformance table up to date')
        return
    with open(REPORT, 'w') as f:
        f.write(wanted)


main()
