#!/usr/bin/env bash
# `kic debug` over every example and every golden run case: stop at the main
# program's first statement, step forwards (into and over calls) looking at
# the frames on the way, step back as many times, and the registers and the
# globals are those of the breakpoint again, when it is reached once more
# from the start of the history; then run to the end, and the
# program's output and the way it ended are what `kic run` gives.
source "$(dirname "$0")/common.bash" "$@"

need_kic
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

# Motions forward; fewer under the sanitizers, where each session is slower.
MOTIONS=8
sanitized && MOTIONS=5

# The markers part the transcript; a program's output may stand before one
# on its line, so they are looked for at a line's end.
M1=1111 M2=2222 M3=3333 M4=4444

# between TEXT A B: the lines after the one ending in marker A, up to the
# one ending in marker B.
between() {
  printf '%s\n' "$1" | sed -n "/[$][0-9]* = $2\$/,/[$][0-9]* = $3\$/p" | sed '1d;$d'
}

debug() {  # debug SCRIPT INPUT PROG.KIC
  printf '%s' "$1" | (cd "$d" && exec timeout 60 "$KIC" debug --input "$2" "$3") 2>"$STDERR"
}

d=$WORK/progs
mkdir -p "$d"
empty=$WORK/empty.input
: >"$empty"
for kov in "$ROOT"/examples/*.kov "$ROOT"/tests/golden/run/*.kov; do
  base=$(basename "$kov" .kov)
  name=$(printf '%s' "$base" | tr '[:lower:]' '[:upper:]')
  case_ "$(basename "$(dirname "$kov")")/$base"
  cp "$kov" "$d/$name.KOV"
  (cd "$d" && "$KOVA" "$name" >/dev/null 2>&1) || continue  # a case that does not compile
  input=${kov%.kov}.input
  [ -f "$input" ] || input=$empty

  # The reference: kic run's output and status.
  (cd "$d" && exec timeout 60 "$KIC" run "$name.KIC") <"$input" >"$WORK/run.out" 2>/dev/null
  status=$?
  case $status in
    0) ending='[program exited normally]' ;;
    *) ending="[program exited with code $status]" ;;
  esac
  want=$(cat "$WORK/run.out"; printf '%s' "$ending")

  # The main program's first statement, found by going the way the run
  # goes from 0: on along the jumps (over routines), past the RESERVEs that
  # open the main frame and past the declarations' array set-ups (loads of
  # constants and addresses ending in ARRAY_SETUP).
  listing=$(cd "$d" && "$KIC" dis "$name.KIC")
  at=$(printf '%s\n' "$listing" | awk '
    { at[NR] = $1; line[$1] = NR; op[NR] = substr($0, 20, 17); sub(/ +$/, "", op[NR]); arg[NR] = $NF }
    END {
      p = 1
      while (p <= NR) {
        if (op[p] == "JUMP") { p = line[arg[p]]; continue }
        if (op[p] == "RESERVE") { p++; continue }
        q = p
        while (q <= NR && op[q] ~ /^(CONST|CONST_SHORT|LOAD_ADDR)$/) q++
        if (q > p && op[q] == "ARRAY_SETUP") { p = q + 1; continue }
        break
      }
      print at[p]
    }')
  [ -n "$at" ] || { fail "no statement after the main program's entry"; continue; }

  # A forward run alone: the motions that leave the program running.
  script="break *0x$at"$'\n'"run"$'\n'"info registers"$'\n'
  for ((k = 1; k <= MOTIONS; k++)); do
    if ((k % 2)); then script+="step"$'\n'; else script+="next"$'\n'; fi
    script+="info registers"$'\n'
  done
  probe=$(debug "$script" "$input" "$name.KIC")
  steps=$(printf '%s\n' "$probe" | sed -n 's/^steps  *//p')
  # Count the motions that moved; the last of them may have ended the run,
  # so it is left out.
  n=-1 last=
  while read -r s; do
    [ "$s" != "$last" ] && n=$((n + 1))
    last=$s
  done <<<"$steps"
  moved=$((n - 1))
  frame=$(printf '%s\n' "$probe" | sed -n 's/^display\[0\]  *//p' | head -1)
  ((moved < 0)) && moved=0

  # The session: there and back, then on to the end.
  script="break *0x$at"$'\n'"run"$'\n'"print $M1"$'\n'"info registers"$'\n'"info globals"$'\n'
  script+="x/12xw $frame"$'\n'"print $M2"$'\n'
  for ((k = 1; k <= moved; k++)); do
    if ((k % 2)); then script+="step"$'\n'; else script+="next"$'\n'; fi
    ((k % 3 == 0)) && script+="info locals"$'\n'"info args"$'\n'"bt"$'\n'
  done
  for ((k = moved; k >= 1; k--)); do
    if ((k % 2)); then script+="reverse-step"$'\n'; else script+="reverse-next"$'\n'; fi
  done
  # Mirrored motions need not land on the very step they left (a "next"
  # that leaves a routine runs on to a line start, and going back may pass
  # several such steps at once); back to the start and forwards to the
  # breakpoint is the same step whatever they did.
  script+="disable"$'\n'"reverse-continue"$'\n'"enable"$'\n'"continue"$'\n'
  script+="print $M3"$'\n'"info registers"$'\n'"info globals"$'\n'"x/12xw $frame"$'\n'"print $M4"$'\n'
  script+="delete"$'\n'"continue"$'\n'"quit"$'\n'
  session=$(debug "$script" "$input" "$name.KIC")
  before=$(between "$session" $M1 $M2)
  after=$(between "$session" $M3 $M4)
  if [ -z "$before" ] || [ "$before" != "$after" ]; then
    fail "after $moved motions and back, the state is not the breakpoint's"
    diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") >&2
  fi
  tail=$(printf '%s\n' "$session" | sed -n "/[$][0-9]* = $M4\$/,\$p" | sed '1d')
  case $want in
    *"$tail") ;;
    *) fail "the end of the session is not the end of kic run's output and status"
       printf '  session ends: %s\n  kic run: %s\n' "$tail" "$want" >&2 ;;
  esac

  # The whole output once: from the breakpoint straight on to the end.
  whole=$(debug "break *0x$at"$'\n'"run"$'\n'"continue"$'\n' "$input" "$name.KIC")
  stop=$(printf '%s\n' "$whole" | sed -n '3p')
  got=$(printf '%s\n' "$whole" | sed '1,4d')
  case $stop in
    "Breakpoint 1, main program at $name.KOV:"*) ;;
    *) fail "no stop at the main program's first statement: $stop" ;;
  esac
  [ "$got" = "$want" ] || fail "output and end differ from kic run's"$'\n'"$got"$'\n'"---"$'\n'"$want"
done

finish
