#!/usr/bin/env bash
# The narrow path conversions scripts/check-narrow-paths.sh refuses, and the
# seam's forms it lets through.
set -uo pipefail
check="$(dirname "$0")/../../scripts/check-narrow-paths.sh"

refused=(
  'sqlite3_open_v2(file.string().c_str(), &db, flags, nullptr);'
  'logger.info("opening " + folder.string());'
  'return "//" + file.lexically_relative(folder).generic_string();'
  'const fs::path p(path.toStdString());'
  'clock, std::filesystem::path(path.toStdString()), timeout);'
  'auto p = std::filesystem::path{name.toLocal8Bit().constData()};'
  'const fs::path tmp = downloads / uuid.toString().toStdString();'
  'return imageCachePath() / digest.toStdString();'
  'fs::path target(std::string(name) + ".part");'
  'const fs::path f(QFile::encodeName(name).constData());'
  'std::remove(file.string() + suffix, ec);'
  'const fs::path p(path.toStdString()); // path-seam:'
  'const fs::path p(path.toStdString()); // see path-seam'
)
accepted=(
  'const fs::path p = core::toPath(path);'
  'logger.info("opening " + core::toUtf8(folder));'
  'folder / core::pathFromUtf8(names[i])'
  'const std::string s = core::toUtf8(p.filename());'
  'QString::fromStdString(text.toStdString())'
  'const std::u8string s = p.u8string();'
  'std::string name = (folder / "quorvel-diff-XXXXXX").native();'
  'const double ratio = total / count.toDouble();'
  'std::string label = std::string("a") + b;'
  'return path(QStringLiteral("x"));'
  '// path.string() is what the old code passed on'
  'QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();'
  'const fs::path wanted = home.path() / core::pathFromUtf8(c.name.toStdString());'
  'const fs::path p(name.toStdString()); // path-seam: the name is ASCII by construction'
)

status=0
for line in "${refused[@]}"; do
  if printf '%s\n' "$line" | "$check" --lines >/dev/null; then
    echo "not refused: $line"
    status=1
  fi
done
for line in "${accepted[@]}"; do
  if ! printf '%s\n' "$line" | "$check" --lines >/dev/null; then
    echo "refused: $line"
    status=1
  fi
done
[ $status = 0 ] && echo "${#refused[@]} refused and ${#accepted[@]} accepted as they should be"
exit $status
