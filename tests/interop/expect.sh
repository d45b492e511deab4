# Sourced by the interop scripts: checks that count instead of stopping, so that one run reports
# every failure.
#   expect NAME COMMAND...   runs COMMAND; counts it passed, or failed with NAME printed
#   is GOT WANTED            equal, or both printed
#   has TEXT REGEX           TEXT has a line that matches, or TEXT printed
#   finish                   prints the count; succeeds when something passed and nothing failed
#                            (a script whose checks never ran has not passed)

passed=0
failed=0
expect() {
    local name=$1
    shift
    if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
is() { [ "$1" = "$2" ] || { echo "  got:      $1"; echo "  expected: $2"; return 1; }; }
has() { grep -qE -- "$2" <<<"$1" || { echo "  no /$2/ in:"; sed 's/^/    /' <<<"$1"; return 1; }; }
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
