# shellcheck shell=sh
# Sourced by the test scripts: a skip says why and ends with status 77,
# which CTest counts as skipped; where the caller needs the test to run (CI
# sets MATCONV_REQUIRE_TOOLS), a skip is a failure instead.
skip() {
    echo "SKIPPED: $1"
    if [ -n "${MATCONV_REQUIRE_TOOLS:-}" ]; then
        echo "FAILED: MATCONV_REQUIRE_TOOLS is set, so this test may not be skipped"
        exit 1
    fi
    exit 77
}
