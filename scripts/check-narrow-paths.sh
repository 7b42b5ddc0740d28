#!/usr/bin/env bash
# Refuses narrow conversions between paths and text outside the path seam
# (src/core/files/path_text.h and path_text_utf8.h). On Windows a path's narrow
# text (path.string()) and a path made from narrow text
# (std::filesystem::path(std::string), QString::toStdString()) use the ANSI code
# page or map bytes one to one, so they name other files for letters outside
# ASCII; core::toUtf8, core::pathFromUtf8, core::toPath and core::toQString do
# not.
#
#   check-narrow-paths.sh [BASE]   the C++ lines added since BASE (default HEAD~1)
#   check-narrow-paths.sh --all    every C++ line of the tree (tracked and new files)
#   check-narrow-paths.sh --lines  the code lines on standard input (for tests)
# Prints each refused line and exits 1 when there is one.
#
# A line that must stay narrow says why in a comment that starts with
# "path-seam:" on that line, e.g. `// path-seam: the library takes bytes only`.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--lines" ]; then
  input=$(cat)
  mode=lines
elif [ "${1:-}" = "--all" ]; then
  # One "+++ b/<file>" header and "@@" line per file, then its lines: the form
  # of a diff that adds every file whole.
  input=$(git ls-files -co --exclude-standard -z -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' \
    'tests/*.h' | xargs -0 -r awk 'FNR == 1 { print "+++ b/" FILENAME; print "@@ -0,0 +1 @@" } { print "+" $0 }')
  mode=diff
else
  base=${1:-HEAD~1}
  input=$(git diff -U0 --diff-filter=ACMR "$base" HEAD -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
    'tests/*.cpp' 'tests/*.h')
  mode=diff
fi

# The text goes through a file: a long diff passed in the environment is
# refused by the kernel ("Argument list too long").
input_file=$(mktemp)
trap 'rm -f "$input_file"' EXIT
printf '%s\n' "$input" >"$input_file"

python3 - "$mode" "$input_file" <<'PY'
import os, re, sys

narrow_qt = r"(?:toStdString|toLocal8Bit|toLatin1|toUtf8)\s*\(|QFile::encodeName"
# "path(" or "path{" or a declaration "path name(" / "path name{".
made = r"(?<![A-Za-z0-9_.>])path(?:\s+[A-Za-z_]\w*)?\s*[({]"
patterns = [
    # A path's narrow text.
    re.compile(r"\.(?:generic_)?string\s*\(\s*\)"),
    # A path made from narrow text: std::string(...) or Qt's narrow forms.
    re.compile(made + r"\s*std::string\s*[({]"),
    re.compile(made + r"[^;]*(?:" + narrow_qt + r")"),
    # Narrow Qt text joined onto a path with operator/ (a / b.toStdString()).
    # (UTF-8 handed to core::pathFromUtf8 is the seam's own form.)
    re.compile(r"(?<![/*])/\s*(?!(?:qh::)?(?:core::)?pathFromUtf8\s*\()[A-Za-z_][\w:.>()-]*\.(?:toStdString|toLocal8Bit|toLatin1)\s*\("),
]
seam = {"src/core/files/path_text.h", "src/core/files/path_text_utf8.h"}

def code_of(line):
    # String and character literals emptied, then the comment cut off.
    line = re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)
    line = re.sub(r"'(?:[^'\\]|\\.)*'", "''", line)
    return line.split("//", 1)[0]

# A kept narrow line's reason: "path-seam:" and at least a word after it.
excused = re.compile(r"//.*\bpath-seam:\s*\w")

def refused(line):
    code = code_of(line)
    return any(p.search(code) for p in patterns) and not excused.search(line)

with open(sys.argv[2], encoding="utf-8", errors="surrogateescape") as f:
    text = f.read()
status = 0
if sys.argv[1] == "lines":
    for line in text.splitlines():
        if refused(line):
            print(line)
            status = 1
    sys.exit(status)

path, number = None, 0
for line in text.splitlines():
    if line.startswith("+++ "):
        path = line[6:] if line.startswith("+++ b/") else None
    elif line.startswith("@@ "):
        number = int(re.match(r"@@ -\S+ \+(\d+)", line).group(1))
    elif line.startswith("+"):
        if path and path not in seam and not path.startswith("src/schema/generated/") and refused(line[1:]):
            print(f"{path}:{number}: a narrow path conversion (use core/files/path_text.h):{line[1:]}")
            status = 1
        number += 1
sys.exit(status)
PY
