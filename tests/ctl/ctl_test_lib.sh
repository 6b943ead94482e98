# Shared by the q4729ctl program tests: a work folder and an empty home,
# simulated modules, and checks of exit status and output.
# Sourced as: source ctl_test_lib.sh Q4729CTL Q4729SIM
ctl="$1"
sim="$2"
work="$(mktemp -d /tmp/q4729ctl-test-XXXXXX)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# An empty home: no settings store unless a test writes one.
export HOME="$work/home"
mkdir -p "$HOME"
# The machine-wide serial lock of the test's own: nothing another program
# holds can hold the test up, and nothing the test holds another program.
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# start_sim NAME ARGS...: starts q4729-sim, sets $NAME to its device.
start_sim() {
  local name="$1"; shift
  local out="$work/$name.out"
  "$sim" "$@" >"$out" 2>"$work/$name.err" &
  pids+=($!)
  for _ in $(seq 1 50); do
    [ -s "$out" ] && break
    sleep 0.1
  done
  printf -v "$name" '%s' "$(head -n 1 "$out")"
}

# expect CODE DESCRIPTION -- COMMAND...: runs it, output in $work/out, $work/err.
expect() {
  local code="$1" what="$2"; shift 3
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$code" ]; then
    fail "$what: exit $got, wanted $code"
    sed 's/^/  stdout: /' "$work/out"; sed 's/^/  stderr: /' "$work/err"
  fi
}
contains() { # FILE TEXT DESCRIPTION
  grep -qF -- "$2" "$1" || { fail "$3: no '$2' in"; sed 's/^/  /' "$1"; }
}

