#!/usr/bin/env bash
# Runs independent commands at once, for the Makefile:
#
#   bash tools/together.sh LOGS NAME COMMAND [NAME COMMAND ...]
#
# Each COMMAND (one word, run by bash -c) runs in the background, its output
# and errors in a log of its own, LOGS/NAME.log (a "/" in NAME written "_"),
# which stays there.  As each ends, one line says so: done or FAILED, after
# how many seconds, and the last line of its log.  When all have ended, the
# whole log of each that failed is printed.  Exits 1 if any failed, else 0.
#
# A background job of a shell without job control starts with SIGINT and
# SIGQUIT ignored, and so would every process it runs; each job takes back
# their default (bash can, where the shell did not find them ignored on
# entry), so that Ctrl-C ends the jobs, and the tests of an interrupted call
# (tests/test_array.py) see SIGINT as a user's process does.
logs=$1
shift
mkdir -p "$logs" || exit 1
jobs=""
while [ $# -ge 2 ]; do
    log="$logs/$(printf '%s' "$1" | tr / _).log"
    (
        trap - INT QUIT
        start=$(date +%s)
        bash -c "$2" > "$log" 2>&1
        status=$?
        if [ $status = 0 ]; then result=done; else result=FAILED; fi
        echo "== $result after $(( $(date +%s) - start )) s: $1: $(tail -n 1 "$log")"
        exit $status
    ) &
    jobs="$jobs $!:$log"
    shift 2
done
failed=""
for job in $jobs; do
    wait "${job%%:*}" || failed="$failed ${job#*:}"
done
for log in $failed; do
    echo "== the log of the failed $(basename "$log" .log) ($log):"
    cat "$log"
done
[ -z "$failed" ]
