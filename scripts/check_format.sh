#!/usr/bin/env bash
# Whether the project's C++ sources are laid out as .clang-format says;
# names each file that is not, and fails.
#   scripts/check_format.sh [CLANG_FORMAT]     default clang-format
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

format=${1:-clang-format}
command -v "$format" >/dev/null || fail "$format is not installed"
mapfile -t files < <(find app scene reference tests bench fuzz tools -path fuzz/corpus -prune -o \
  \( -name '*.cpp' -o -name '*.h' \) -print | sort)
[ "${#files[@]}" -gt 0 ] || fail "no sources found"
unformatted=()
for file in "${files[@]}"; do
  "$format" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
[ "${#unformatted[@]}" -eq 0 ] || fail "not laid out as .clang-format says: ${unformatted[*]}"
