#!/usr/bin/env bash
# Whether the project's C++ sources are laid out as .clang-format says;
# names each file that is not, and fails. The layout is clang-format 14's
# (Debian 12's); another major version lays some lines out otherwise, so
# there the check is skipped, with status 77 and a line saying so.
#   scripts/check_format.sh [CLANG_FORMAT]     default clang-format
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

format=${1:-clang-format}
command -v "$format" >/dev/null || fail "$format is not installed"
readonly LAID_OUT_WITH=14
version=$("$format" --version | sed -n 's/.*clang-format version \([0-9]*\)\..*/\1/p')
if [ "$version" != "$LAID_OUT_WITH" ]; then
  echo "check_format: skipped: clang-format ${version:-of unknown version} is not $LAID_OUT_WITH, the layout's"
  exit 77
fi
mapfile -t files < <(find app scene reference tests bench fuzz tools -path fuzz/corpus -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -print | sort)
[ "${#files[@]}" -gt 0 ] || fail "no sources found"
unformatted=()
for file in "${files[@]}"; do
  "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
[ "${#unformatted[@]}" -eq 0 ] || fail "not laid out as .clang-format says: ${unformatted[*]}"
