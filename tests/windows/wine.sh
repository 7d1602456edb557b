#!/usr/bin/env bash
# wine with the address space laid out as it expects: under address-space
# randomisation a start may find its shared user data's place taken and fail
# ("failed to map the shared user data"), without a word of the program's own.
# The suites' cross-compiling emulator and the wine test's every call.
exec setarch "$(uname -m)" -R wine "$@"
