#!/usr/bin/env bash
# Holds the manual page to what man shows a reader: no raw control bytes
# in its source (a "\f" written through printf becomes a form feed, which
# man silently drops with the font change it meant), no warning from groff
# at any level, and a rendered page of plain text.
#   scripts/check_manual.sh [PAGE]   doc/korvale.6 unless given
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/lib.sh
. scripts/lib.sh

page=${1:-doc/korvale.6}
[ -r "$page" ] || fail "cannot read $page"

# Tab and newline are text; every other byte below 0x20, and DEL, is not.
control_lines=$(LC_ALL=C grep -naP '[\x00-\x08\x0b-\x1f\x7f]' "$page" | cut -d: -f1 | paste -sd, || true)
[ -z "$control_lines" ] || fail "$page holds raw control bytes on line(s) $control_lines"

warnings=$(LC_ALL=C.UTF-8 groff -ww -z -man -Tutf8 "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff warns about $page: $warnings"
warnings=$(MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man warns about $page: $warnings"

# Without overstriking for bold and underline, the page is plain text.
rendered=$(MANWIDTH=80 GROFF_NO_SGR=1 man -P cat -l "$page" 2>/dev/null | col -bx)
[ -n "$rendered" ] || fail "man renders $page empty"
control_lines=$(LC_ALL=C grep -naP '[\x00-\x08\x0b-\x1f\x7f]' <<<"$rendered" | cut -d: -f1 | paste -sd, || true)
[ -z "$control_lines" ] || fail "man renders control bytes on line(s) $control_lines of $page"
