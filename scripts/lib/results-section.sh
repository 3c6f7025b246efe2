# Sourced by the benchmark scripts. Each script owns one "## " section of bench/results.md and
# replaces only that one, where it stands, or adds it at the end: the other scripts' sections stay
# byte for byte as they are.
#
# write_results_section FILE SECTION_FILE
#   SECTION_FILE holds the whole section, its "## " heading on the first line. The section in FILE
#   under the same heading runs up to the next "## " heading outside a code block. FILE is made
#   (with the title "# Benchmark results") when missing, and replaced in one rename.
write_results_section() {
  local out="$1" section="$2" heading next
  heading="$(head -n 1 "$section")"
  case "$heading" in
    "## "*) ;;
    *) echo "write_results_section: $section does not begin with a \"## \" heading" >&2; return 1 ;;
  esac
  [ -s "$out" ] || printf '# Benchmark results\n' >"$out"
  next="$(mktemp "$out.XXXXXX")"
  # ENVIRON rather than -v: awk would read backslashes in a -v value as escapes.
  if ! HEADING="$heading" SECTION="$section" awk '
      BEGIN { while ((getline line < ENVIRON["SECTION"]) > 0) text = text line "\n" }
      /^```/ { fence = !fence; if (skipping) next }
      !fence && $0 == ENVIRON["HEADING"] { printf "%s", text; skipping = 1; replaced = 1; next }
      skipping && !fence && /^## / { skipping = 0; print "" }
      !skipping { print }
      END { if (!replaced) { print ""; printf "%s", text } }
    ' "$out" >"$next"; then
    rm -f "$next"
    return 1
  fi
  chmod --reference="$out" "$next"
  mv "$next" "$out"
}
