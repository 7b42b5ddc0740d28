#!/usr/bin/env bash
# Every tracked file checks out with the bytes it was committed with, on
# Windows too: a file git may convert as text must hold LF line ends only and
# check out with LF; binary files and files with CR bytes are never converted.
set -uo pipefail
cd "$(dirname "$0")/../.."
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to check"
  exit 0
fi
# Lines of `git ls-files --eol`: i/<index content> w/<work tree> attr/<attributes> TAB path.
git ls-files --eol | awk -F '\t' '
  {
    split($1, f, " +")
    content = f[1]; attr = substr($1, index($1, "attr/") + 5); sub(/ +$/, "", attr)
    if (attr ~ /(^| )-text( |$)/) next
    if (content != "i/lf" && content != "i/none") {
      printf "%s: %s content would be converted as text (attr/%s)\n", $2, content, attr; bad = 1
    } else if (attr !~ /(^| )eol=lf( |$)/) {
      printf "%s: checks out with the system'\''s line ends (attr/%s)\n", $2, attr; bad = 1
    }
  }
  END { exit bad }'
