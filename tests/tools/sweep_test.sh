#!/usr/bin/env bash
# tools/sweep with GNU parallel on the dipole family: the CSV against what each directory's own run
# prints, a faulty row among good ones, the best merit of optimizations, paths that look like GNU
# parallel's replacement strings, tables as spreadsheets save them, and tables it refuses.
# Usage: sweep_test.sh WIRAX SOURCE_DIR
set -u
wirax=$(readlink -f "$1") source=$(readlink -f "$2")
sweep=$source/tools/sweep
family=$source/examples/dipole-family
work=$(mktemp -d "${TMPDIR:-/tmp}/wirax-sweep-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# What the program prints when run on its own in a fresh copy of a sweep directory's decks.
own_run() {
    local copy
    copy=$(mktemp -d "$work/own-XXXXXX")
    cp "$1/INPUT.WAM" "$1/PARNR.WAM" "$copy/"
    (cd "$copy" && "$wirax" </dev/null >screen.txt 2>&1; echo $? >status)
    echo "$copy"
}

# The row a good dipole run must have in the CSV: its values, exit 0, no merit (an analysis run),
# its last "F=" line.
expect_dipole_row() {
    local out=$1 row=$2 length=$3 radius=$4 dir own line
    dir=$(printf 'runs/%04d' "$row")
    grep -qx "GW 1 21 -$length 0 0 $length 0 0 $radius" "$out/$dir/INPUT.WAM" ||
        fail "$out/$dir/INPUT.WAM does not hold row $row's values"
    own=$(own_run "$out/$dir")
    [ "$(cat "$own/status")" = 0 ] || fail "row $row's own run failed"
    line=$(grep '^F=' "$own/screen.txt" | tail -n 1)
    [ -n "$line" ] || fail "row $row's own run printed no result line"
    expected="$row,$dir,$length,$radius,0,,\"$line\","
    actual=$(sed -n "$((row + 1))p" "$out/results.csv")
    [ "$actual" = "$expected" ] || fail "row $row: CSV has '$actual', its own run gives '$expected'"
}

# Four rows, two wire lengths by two radii: each row holds what its directory's own run prints.
out=$work/four
if ! "$sweep" --wirax "$wirax" --jobs 2 "$family/template" "$family/table.csv" "$out" >"$work/four.log" 2>&1; then
    fail "sweep of four good rows exited non-zero:"
    cat "$work/four.log"
fi
[ "$(wc -l <"$out/results.csv")" = 5 ] || fail "results.csv of four rows has $(wc -l <"$out/results.csv") lines"
[ "$(head -n 1 "$out/results.csv")" = "row,directory,half_length,radius,status,best_merit,result,message" ] ||
    fail "header is '$(head -n 1 "$out/results.csv")'"
expect_dipole_row "$out" 1 5.125 0.002
expect_dipole_row "$out" 2 5.125 0.001
expect_dipole_row "$out" 3 5.0 0.002
expect_dipole_row "$out" 4 5.0 0.001
[ "$(cut -d'"' -f2 "$out/results.csv" | sort -u | wc -l)" = 5 ] || fail "the four rows do not differ"

# A faulty deck in row 2 (a wire of radius 0): listed with exit 1 and the last line its run prints;
# the others go on.
printf 'half_length,radius\n5.125,0.002\n5.125,0\n5.0,0.002\n5.0,0.001\n' >"$work/faulty.csv"
out=$work/faulty
"$sweep" --wirax "$wirax" "$family/template" "$work/faulty.csv" "$out" >"$work/faulty.log" 2>&1
[ $? = 1 ] || fail "sweep with a failed run did not exit 1"
own=$(own_run "$out/runs/0002")
[ "$(cat "$own/status")" = 1 ] || fail "the faulty deck's own run did not exit 1"
message=$(tail -n 1 "$own/screen.txt" | sed 's/[[:space:]]*$//')
[ -n "$message" ] || fail "the faulty run's last screen line is empty"
expected="2,runs/0002,5.125,0,1,,,\"$message\""
actual=$(sed -n 3p "$out/results.csv")
[ "$actual" = "$expected" ] || fail "faulty row: CSV has '$actual', expected '$expected'"
expect_dipole_row "$out" 1 5.125 0.002
expect_dipole_row "$out" 3 5.0 0.002
expect_dipole_row "$out" 4 5.0 0.001
grep -q "4 runs, 3 ended normally, 1 did not" "$work/faulty.log" || fail "summary line: $(tail -n 1 "$work/faulty.log")"

# Optimizations of the 3-element Yagi over one and two frequencies: the best merit is the smallest
# merit of a base or trial evaluation, which with P frequencies is every P-th such line.
mkdir -p "$work/yagi"
for deck in INPUT.WAM PARNR.WAM; do
    sed 's/^FR 0 1 0 0 28.5 0$/FR 0 {passes} 0 0 28.3 0.4/' "$source/examples/yagi3/$deck" >"$work/yagi/$deck"
done
printf 'passes\n1\n2\n' >"$work/passes.csv"
out=$work/optimized
"$sweep" --wirax "$wirax" "$work/yagi" "$work/passes.csv" "$out" >"$work/optimized.log" 2>&1 ||
    fail "sweep of two optimizations exited non-zero"
for passes in 1 2; do
    own=$(own_run "$out/runs/000$passes")
    best=$(grep -E '^( 0| -1):' "$own/screen.txt" | awk -v p="$passes" 'NR % p == 0 {print substr($0, 5, 10)}' |
        grep -v '[*]' | sort -g | head -n 1 | tr -d ' ')
    last=$(grep -E '^[-0-9 ]{3}:' "$own/screen.txt" | tail -n 1)
    [ -n "$best" ] || fail "optimization of $passes pass(es) printed no merit"
    expected="$passes,runs/000$passes,$passes,0,$best,\"$last\","
    actual=$(sed -n "$((passes + 1))p" "$out/results.csv")
    [ "$actual" = "$expected" ] || fail "optimization row: CSV has '$actual', expected '$expected'"
done

# Each run is bound to its share of the CPUs the sweep may use: on two CPUs, one run at a time gets
# both, two at a time get one each, and OMP_NUM_THREADS says how many. A stand-in program records
# what it was given.
cpu_list() { # "0-2,5" -> "0 1 2 5"
    local range
    for range in ${1//,/ }; do
        if [[ $range == *-* ]]; then seq -s ' ' "${range%-*}" "${range#*-}"; else echo "$range"; fi
    done | tr '\n' ' ' | sed 's/ *$//'
}
read -r -a mine <<<"$(cpu_list "$(awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status)")"
if [ ${#mine[@]} -ge 2 ]; then
    cat >"$work/stand-in" <<'STAND_IN'
#!/bin/sh
cd "$1" && awk '/^Cpus_allowed_list/ {print $2}' /proc/self/status >cpus && echo "$OMP_NUM_THREADS" >threads
STAND_IN
    chmod +x "$work/stand-in"
    for jobs in 1 2; do
        out=$work/bound-$jobs
        taskset -c "${mine[0]},${mine[1]}" "$sweep" --jobs "$jobs" --wirax "$work/stand-in" "$family/template" \
            "$family/table.csv" "$out" >/dev/null 2>&1 || fail "sweep with the stand-in program, --jobs $jobs"
        used=""
        for r in 1 2 3 4; do
            given=$(cpu_list "$(cat "$out/runs/000$r/cpus")")
            used="$used $given"
            [ "$(cat "$out/runs/000$r/threads")" = $((2 / jobs)) ] || fail "--jobs $jobs: OMP_NUM_THREADS of run $r"
            [ "$(wc -w <<<"$given")" = $((2 / jobs)) ] || fail "--jobs $jobs: run $r was bound to CPUs '$given'"
        done
        [ "$(tr ' ' '\n' <<<"$used" | sort -u | grep -c .)" = 2 ] || fail "--jobs $jobs: CPUs used:$used"
    done
else
    echo "note: one CPU only, the binding to a share of the CPUs is not checked"
fi

# A sweep directory whose path holds GNU parallel's replacement strings, a blank and a backslash:
# every row runs in its own directory, and a sibling sweep named as the rewritten path stays as it was.
odd='odd {} {%} {/} {#} a\tb'
"$sweep" prepare --wirax "$wirax" "$family/template" "$family/table.csv" "$work/odd 1 1 1 1 a\tb" >/dev/null ||
    fail "prepare of the sibling sweep"
if ! "$sweep" --wirax "$wirax" --jobs 1 "$family/template" "$family/table.csv" "$work/$odd" >"$work/odd.log" 2>&1; then
    fail "sweep in '$odd' exited non-zero: $(tail -n 1 "$work/odd.log")"
fi
[ "$(grep -c '^[1-4],runs/000[1-4],[0-9.]*,[0-9.]*,0,,"F=' "$work/$odd/results.csv")" = 4 ] ||
    fail "sweep in '$odd': $(cat "$work/$odd/results.csv")"
[ "$(ls "$work/odd 1 1 1 1 a\tb/runs/0001")" = "$(printf 'INPUT.WAM\nPARNR.WAM')" ] ||
    fail "the sibling sweep's run 0001 was run: $(ls "$work/odd 1 1 1 1 a\tb/runs/0001")"

# A table as a spreadsheet may save it: a byte-order mark, CRLF line ends, quoted values, blanks
# around values and names.
printf '\xEF\xBB\xBFhalf_length, radius\r\n"5.125", 0.002\r\n' >"$work/saved.csv"
out=$work/saved
"$sweep" --wirax "$wirax" "$family/template" "$work/saved.csv" "$out" >"$work/saved.log" 2>&1 ||
    fail "sweep of a saved table exited non-zero: $(tail -n 1 "$work/saved.log")"
[ "$(head -n 1 "$out/results.csv")" = "row,directory,half_length,radius,status,best_merit,result,message" ] ||
    fail "saved table: header is '$(head -n 1 "$out/results.csv")'"
expect_dipole_row "$out" 1 5.125 0.002

# Tables that do not fit the template, or hold a value that is not one number, are refused before
# anything runs, naming the line, the row and the column.
while IFS='|' read -r table complaint; do
    printf '%b' "$table" >"$work/bad.csv"
    rm -rf "$work/bad"
    if "$sweep" --wirax "$wirax" "$family/template" "$work/bad.csv" "$work/bad" >"$work/bad.log" 2>&1; then
        fail "table '$table' was accepted"
    fi
    grep -qF "$complaint" "$work/bad.log" || fail "table '$table': no '$complaint' in: $(cat "$work/bad.log")"
    [ ! -e "$work/bad/runs" ] || fail "table '$table': run directories made"
done <<'EOF'
half_length,radius,feed\n5.125,0.002,1\n|column feed of
half_length\n5.125\n|placeholder {radius} of
half_length,radius\n5.125,0.002\n5.0\n|line 3 has 1 values for 2 columns
half_length,radius\n5.125, \n|line 2: no value in column 2
half_length,radius\n|no rows
half_length,radius\n5.125,2mm\n|line 2 (row 1), column 2 (radius): '2mm' is not one number
half_length,radius\n5.125,0.002 7\n|line 2 (row 1), column 2 (radius): '0.002 7' is not one number
half_length,radius\n5.125,0.002\t7\n|line 2 (row 1), column 2 (radius): '0.002\t7' is not one number
half_length,radius\n5.125,"0.002\rEN"\n|line 3 (row 1), column 2 (radius): '0.002\rEN' is not one number
half_length,radius\n5.125,"0.002\nEN"\n|line 3 (row 1), column 2 (radius): '0.002\nEN' is not one number
half_length,radius\n5.125,0.001\\n2\n|line 2 (row 1), column 2 (radius): '0.001\\n2' is not one number
half_length,radius\n{radius},0.002\n|line 2 (row 1), column 1 (half_length): '{radius}' is not one number
half_length,radius\n\n5.125,0.002\n\n5.0,1e\n|line 5 (row 2), column 2 (radius): '1e' is not one number
half_length,radius\n5.125,0.002,\n|line 2 has 3 values for 2 columns
EOF

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "sweep: all checks passed"
