#!/usr/bin/env bash
# Regenerates tools/tabulon.1 from docs/tabulon.md (needs pandoc), so the
# manual page and the Markdown manual never drift apart.
set -euo pipefail
cd "$(dirname "$0")/.."
{ echo '% TABULON(1) tabulon | Tabulon'; echo; sed '1{/^# TABULON(1)$/d}' docs/tabulon.md; } |
  pandoc -s -f markdown -t man --shift-heading-level-by=-1 -o tools/tabulon.1
echo "wrote tools/tabulon.1"
