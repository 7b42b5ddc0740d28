#!/usr/bin/env bash
# Checks the C++ lines and files a change touches: no narrow conversion between a
# path and text outside the path seam (check-narrow-paths.sh), their layout
# against .clang-format and clang-tidy's checks of .clang-tidy. The change is BASE..HEAD (default HEAD~1, the
# last commit; a merge commit counts with everything it brings in).
# Needs the test build's compile_commands.json (run scripts/test.sh first).
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-HEAD~1}
if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
  echo "check-changes: no commit $base to compare with; nothing to check"
  exit 0
fi

mapfile -t files < <(git diff --name-only --diff-filter=ACMR "$base" HEAD -- 'src/*.cpp' 'src/*.h' \
  'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' | grep -v '^src/schema/generated/' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "check-changes: no C++ file changed since $base"
  exit 0
fi

status=0
# Paths and text meet only in core/files/path_text.h.
if ! ./scripts/check-narrow-paths.sh "$base"; then
  echo "check-changes: these added lines convert between a path and narrow text outside core/files/path_text.h"
  status=1
else
  echo "check-changes: no narrow path conversion added"
fi
layout=$(git clang-format --binary clang-format --extensions cpp,h --diff "$base" -- "${files[@]}" || true)
case "$layout" in
  ""|*"no modified files to format"*|*"did not modify any files"*) echo "check-changes: layout ok (${#files[@]} files)" ;;
  *) echo "check-changes: these changed lines do not follow .clang-format (git clang-format $base fixes them):"
     printf '%s\n' "$layout"
     status=1 ;;
esac

db=build/test
tidy=$(command -v clang-tidy-16 || true)
if [ -z "$tidy" ] || [ ! -f "$db/compile_commands.json" ]; then
  echo "check-changes: clang-tidy-16 or $db/compile_commands.json missing; tidy checks skipped"
  exit $status
fi
# Test files compile in unity batches, so the build's database names the
# batches only: each file a batch includes gets the batch's command.
commands=$(mktemp -d)
trap 'rm -rf "$commands"' EXIT
python3 - "$db/compile_commands.json" "$commands/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
out = []
for e in entries:
    out.append(e)
    if "/Unity/unity_" not in e["file"]:
        continue
    for line in open(e["file"]):
        m = re.match(r'#include "(.+)"', line)
        if m:
            source = m.group(1)
            out.append(dict(e, file=source, command=e["command"].replace(e["file"], source)))
json.dump(out, open(sys.argv[2], "w"))
PY
mapfile -t sources < <(printf '%s\n' "${files[@]}" | grep '\.cpp$' | while read -r f; do
  grep -q "\"file\": \"[^\"]*/$f\"" "$commands/compile_commands.json" && echo "$f"; done || true)
if [ ${#sources[@]} -gt 0 ]; then
  # clang-tidy exits non-zero on its own errors: the verdict is read from its output.
  tidied=$(printf '%s\0' "${sources[@]}" | xargs -0 -P "$(nproc)" -n 2 "$tidy" -p "$commands" --quiet 2>/dev/null || true)
  if grep -q -E 'error:' <<<"$tidied"; then
    grep -E -B2 -A3 'error:' <<<"$tidied"
    echo "check-changes: clang-tidy found errors"
    status=1
  else
    echo "check-changes: clang-tidy ok (${#sources[@]} files)"
  fi
fi
exit $status
