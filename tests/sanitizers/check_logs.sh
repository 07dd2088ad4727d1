#!/usr/bin/env bash
# Sanitizer reports go to files (log_path), one per process, so a report of a
# child process (the program, the service, the engine probe) is not lost in a
# test's captured output. Prints every report in the folder and fails when
# there is one.
#   check_logs.sh <folder>
set -uo pipefail
folder=$1
shopt -s nullglob
reports=("$folder"/*)
if [ ${#reports[@]} -eq 0 ]; then
    echo "no sanitizer report"
    exit 0
fi
for report in "${reports[@]}"; do
    echo "==== $report"
    cat "$report"
done
echo "${#reports[@]} sanitizer report(s) in $folder" >&2
exit 1
