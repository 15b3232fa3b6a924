#!/usr/bin/python3
"""The man pages, as groff and man read them, against the programs.

    check-man-pages.py PAGE[=PROGRAM] ...

For each page (plain roff, named NAME.SECTION):
- groff -ww (all warnings) and man --warnings format it without a word;
- its .TH names NAME in capitals and SECTION, its NAME section starts with
  NAME;
- with a PROGRAM, every option that `PROGRAM --help` mentions is in the
  page, so that an option added to a program and not to its page shows.
"""
import os
import re
import subprocess
import sys


def problems(page, program):
    name, section = os.path.basename(page).rsplit(".", 1)
    with open(page) as f:
        source = f.read()
    found = []
    for command in (["groff", "-ww", "-man", "-z", page],
                    ["man", "--warnings", "-l", page]):
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
        run = subprocess.run(command, capture_output=True, text=True, env=env)
        if run.returncode != 0 or run.stderr:
            found.append("%s: exit status %d, have %r on stderr, want nothing"
                         % (" ".join(command[:2]), run.returncode, run.stderr))
    th = re.search(r"^\.TH (\S+) (\S+)", source, re.M)
    if not th or th.groups() != (name.upper(), section):
        found.append("have .TH %s, want .TH %s %s"
                     % (th and " ".join(th.groups()), name.upper(), section))
    name_line = re.search(r"^\.SH NAME\n(.*)$", source, re.M)
    if not name_line or not name_line.group(1).replace("\\-", "-").startswith(name + " -"):
        found.append("have NAME line %r, want it to start with '%s \\-'"
                     % (name_line and name_line.group(1), name))
    if program:
        run = subprocess.run([program, "--help"], capture_output=True,
                             text=True, env={"PATH": os.environ["PATH"]})
        options = sorted(set(re.findall(r"--[a-z][a-z-]*", run.stdout)))
        if run.returncode != 0 or not options:
            found.append("%s --help: exit status %d, options %s; want 0 and "
                         "some" % (program, run.returncode, options))
        for option in options:
            if option.replace("-", "\\-") not in source:
                found.append("%s --help mentions %s, the page does not"
                             % (program, option))
    return found


def main():
    failures = 0
    for argument in sys.argv[1:]:
        page, _, program = argument.partition("=")
        for problem in problems(page, program):
            print("FAIL: %s: %s" % (os.path.basename(page), problem))
            failures += 1
    if failures:
        return 1
    print("%d man pages formatted without warnings and matching their "
          "programs" % (len(sys.argv) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
