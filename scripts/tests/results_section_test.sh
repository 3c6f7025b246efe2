#!/usr/bin/env bash
# write_results_section (scripts/lib/results-section.sh): a benchmark script replaces its own
# section of bench/results.md and leaves every other section as it was.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../lib/results-section.sh"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# expect NAME FILE EXPECTED-TEXT
expect() {
  if ! diff -u <(printf '%s' "$3") "$2" >"$tmp/diff"; then
    fail "$1"
    cat "$tmp/diff" >&2
  fi
}

results="# Benchmark results

## Picker

Picker figures, old.

\`\`\`
## not a heading: benchmark output in a code block
\`\`\`

## Clipboard managers

| figure | mirrel | copyq |
|---|---|---|
| capture (ms) | 0.58 | 2.00 |

## History growth

Old growth table.
"
picker="## Picker

Picker figures, new.

\`\`\`
## still not a heading
\`\`\`
"
growth="## History growth

New growth table.
"

# Each section replaced in place, in turn, with the others untouched.
cases=(
  "picker|$picker|# Benchmark results

$picker
## Clipboard managers

| figure | mirrel | copyq |
|---|---|---|
| capture (ms) | 0.58 | 2.00 |

## History growth

Old growth table.
"
  "growth|$growth|# Benchmark results

## Picker

Picker figures, old.

\`\`\`
## not a heading: benchmark output in a code block
\`\`\`

## Clipboard managers

| figure | mirrel | copyq |
|---|---|---|
| capture (ms) | 0.58 | 2.00 |

$growth"
)
for case in "${cases[@]}"; do
  IFS='|' read -r -d '' name section expected <<<"$case" || true
  expected="${expected%$'\n'}"  # the here-string's own line feed
  printf '%s' "$results" >"$tmp/results.md"
  printf '%s' "$section" >"$tmp/section.md"
  write_results_section "$tmp/results.md" "$tmp/section.md"
  expect "replace $name" "$tmp/results.md" "$expected"
  # Writing the same section again changes nothing.
  write_results_section "$tmp/results.md" "$tmp/section.md"
  expect "replace $name twice" "$tmp/results.md" "$expected"
done

# A section the file lacks is added at its end; a missing file is made with the title.
printf '# Benchmark results\n\n## Clipboard managers\n\nkept\n' >"$tmp/results.md"
printf '%s' "$growth" >"$tmp/section.md"
write_results_section "$tmp/results.md" "$tmp/section.md"
expect "append" "$tmp/results.md" "# Benchmark results

## Clipboard managers

kept

$growth"
rm -f "$tmp/new.md"
write_results_section "$tmp/new.md" "$tmp/section.md"
expect "new file" "$tmp/new.md" "# Benchmark results

$growth"

# A section without its heading is refused and the file left as it was.
printf '%s' "$results" >"$tmp/results.md"
printf 'no heading\n' >"$tmp/section.md"
if write_results_section "$tmp/results.md" "$tmp/section.md" 2>"$tmp/err"; then fail "a section without heading was written"; fi
expect "refused section leaves the file" "$tmp/results.md" "$results"
grep -q 'does not begin with a "## " heading' "$tmp/err" || fail "no reason given for the refused section"
[ -z "$(find "$tmp" -name 'results.md.*')" ] || fail "a temporary file was left beside the results"

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
