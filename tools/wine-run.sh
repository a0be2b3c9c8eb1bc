#!/usr/bin/env bash
# Runs one Windows program under the test environment's Wine (prefix, display, quiet logging);
# CMake uses it as the emulator for the win32 test binaries.
exec "$(dirname "$0")/wine-env.sh" exec wine "$@"
