# shellcheck shell=bash disable=SC2034 # its variables are for the scripts that source it
# The scripts' shell library, sourced by every script of the project: the repository's root,
# how many jobs build and test at once, building and installing the tree, the virtual display,
# the ordinary user, the ceiling that stops a hang, failing, the clean-up at exit and on signals,
# steps run apart and ended as a whole, the exchange's address, its stand-in and the fake curl.

harness=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The repository's root: the tree that the scripts build, run and test.
repo=$(dirname "$harness")

# Parallel jobs: PORTFOLIO_TICKER_JOBS when set, else one per processor.
jobs=${PORTFOLIO_TICKER_JOBS:-$(nproc)}

# Configures the tree in BUILD_DIR with the CMake options given and builds it; what the build
# says is shown with --show first, only its errors otherwise.
build_tree() {
  local show=no
  if [ "$1" = --show ]; then
    show=yes
    shift
  fi
  cmake -S "$repo" -B "$1" "${@:2}" >/dev/null
  if [ "$show" = yes ]; then
    cmake --build "$1" -j"$jobs"
  else
    cmake --build "$1" -j"$jobs" >/dev/null
  fi
}

# Installs the build tree BUILD_DIR with CMAKE, the build's own, under SCRATCH_DIR/prefix, which
# is then in prefix, as a check of what lands where does.
install_tree() {
  local cmake=$1 build=$2 scratch=$3
  prefix=$scratch/prefix
  "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
    fail "cannot install $build: $(cat "$scratch/install.log")"
}

# Runs the command under a virtual X display of its own (harness/under_display).
under_display() { "$harness/under_display" "$@"; }

# Starts a virtual X display of the script's own (harness/x_server), ended at exit, and exports
# DISPLAY for it: for a script whose key presses must reach its own windows only.
own_display() {
  local number
  number=$(mktemp)
  remove_at_exit "$number"
  remove_at_exit "$number.log"
  "$harness/x_server" >"$number" 2>"$number.log" &
  x_server=$!
  wait_for display_up_or_gone "$number" || true
  [ -s "$number" ] || fail "no X display of its own: $(cat "$number.log")"
  DISPLAY=:$(head -1 "$number")
  export DISPLAY
}
display_up_or_gone() { [ -s "$1" ] || ! kill -0 "$x_server" 2>/dev/null; }

# The start of a command line that runs the rest as an ordinary user, ordinary_uid (nobody),
# when the script runs as root: for what refuses root, or must meet the permissions any user
# meets. Empty otherwise. That user reads only what anyone may.
ordinary_uid=65534
as_ordinary_user=()
if [ "$(id -u)" -eq 0 ]; then
  as_ordinary_user=(setpriv --reuid="$ordinary_uid" --regid="$ordinary_uid" --clear-groups)
fi

# A new directory, removed at exit, that the ordinary user can read and enter whatever the
# permissions of the tree around it, holding copies of the files named; its path is then in
# for_user. What is added to it later is made readable with readable_for_user.
copies_for_user() {
  for_user=$(mktemp -d)
  remove_at_exit "$for_user"
  [ "$#" -eq 0 ] || cp -t "$for_user" "$@"
  readable_for_user
}
readable_for_user() { chmod -R a+rX "$for_user"; }

# Seconds a wait may last before it counts as a hang, as the C++ kit's hang_ceiling: the hang
# ceiling of hang_ceiling times PORTFOLIO_TICKER_WAIT_FACTOR, which slow builds raise (the tests
# are given their build's). It only stops a hang.
wait_factor=${PORTFOLIO_TICKER_WAIT_FACTOR:-1}
hang_ceiling=$(($(cat "$harness/hang_ceiling") * (wait_factor > 1 ? wait_factor : 1)))

# Runs the command until it succeeds; false if the hang ceiling passes first.
wait_for() {
  local deadline=$((SECONDS + hang_ceiling))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Runs the command until it succeeds, for a second at the most: for a step that is tried again
# when it did not take, such as a key press that may come before the window is ready for it.
within_a_second() {
  local _
  for _ in $(seq 10); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# need TIER TOOL...: ends the script as skipped (status 77, which its test takes for a skip)
# unless every tool named is installed; ./setup TIER installs them.
need() {
  local tier=$1 tool
  for tool in "${@:2}"; do
    command -v "$tool" >/dev/null && continue
    echo "$tool is not installed (./setup $tier installs it): skipped"
    exit 77
  done
}

# Reaps the background job PID and fails, naming it WHAT, unless it ended with STATUS.
expect_status() {
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq "$2" ] || fail "$3 ended with status $status"
}

# Whether the process is gone, or a zombie that its parent has yet to reap.
gone() {
  [ ! -e "/proc/$1" ] || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]
}

# Prints the script's name and the message on standard error, then what the script's own
# on_failure prints when it defines one, and ends the script with status 1.
fail() {
  echo "${0##*/}: $*" >&2
  if declare -F on_failure >/dev/null; then on_failure >&2 || true; fi
  exit 1
}

# The clean-up at exit, on every path: what the script's own on_exit does when it defines one;
# then every job the script started in the background and has not waited for is ended, its
# children first, and reaped, the latest first; then what remove_at_exit PATH named is removed.
at_exit_paths=()
finish() {
  local pid
  [ "${signals_held:-no}" = no ] || trap '' HUP INT TERM
  if declare -F on_exit >/dev/null; then on_exit || true; fi
  [ "${end_all:-no}" = no ] || end_ours || true
  for pid in $(jobs -p | tac); do
    pkill -P "$pid" 2>/dev/null || true
    # Gone already, it was reaped while a trap ran: bash may then not see that, and wait for
    # whichever child ends next instead.
    kill "$pid" 2>/dev/null || continue
    wait "$pid" 2>/dev/null || true
  done
  # Never into what a testbed left mounted there.
  [ "${#at_exit_paths[@]}" -eq 0 ] || rm -rf --one-file-system "${at_exit_paths[@]}" || true
}
trap finish EXIT
remove_at_exit() { at_exit_paths+=("$1"); }

# HUP, INT and TERM end the script with 128 and the signal's number; its clean-up then runs to
# its end, whatever signals follow: a double Ctrl+C, or the two hang-ups of a closed terminal,
# would otherwise end it early and leave what it started.
end_on_signals() {
  signals_held=yes
  trap 'end_with 129' HUP
  trap 'end_with 130' INT
  trap 'end_with 143' TERM
}
end_with() {
  trap '' HUP INT TERM
  exit "$1"
}

# For a script whose work outlives a signal to it (package builds, testbeds, a suite): its
# clean-up at exit also ends every process descended from it or in a session that one of them
# began (run_apart), which catches what was re-parented to init, and its temporary files go to
# a TMPDIR of its own, removed at exit. Under another such script (its TMPDIR within that one's),
# it leaves the asking to the outer one while that is ending all, and only waits: asked twice, a
# tool would take its own clean-up's helpers for what it must stop.
end_all_at_exit() {
  end_on_signals
  end_all=yes
  outer_tmpdir=${TMPDIR:-}
  TMPDIR=$(mktemp -d)
  # As open as /tmp, for the steps run as the ordinary user.
  chmod 1777 "$TMPDIR"
  # GoogleTest keeps the output it captures under TEST_TMPDIR, else under /tmp.
  TEST_TMPDIR=$TMPDIR
  export TMPDIR TEST_TMPDIR
  remove_at_exit "$TMPDIR"
}

# Run apart: in a session of its own, so that a terminal's Ctrl+C reaches the script only and its
# clean-up ends the whole session; in the background, so that a signal runs the script's trap at
# once rather than when the command ends. Its status is the command's.
run_apart() {
  local status=0 session
  setsid -w "$@" &
  session=$!
  # Known to the clean-up at exit even when what started it ends first, as a background job of
  # the script does on a Ctrl+C.
  [ "${end_all:-no}" = no ] || : >"$TMPDIR/.session.$session"
  wait "$session" || status=$?
  [ "${end_all:-no}" = no ] || rm -f "$TMPDIR/.session.$session"
  return "$status"
}

# The start of a command line that gives the rest a mount namespace of its own, as root: what it
# mounts (a chroot's /proc, /sys and /dev) then goes with it, even when it is stopped before it
# unmounts. Not as an ordinary user, whose testbeds mount within namespaces of their own.
mounts_apart=()
[ "$(id -u)" -ne 0 ] || mounts_apart=(unshare --mount --propagation private)

# Sets ours to the processes descended from this script or in a session that one of them began,
# zombies left out. What was found once stays found, by its pid and start time, however it was
# re-parented since. Builtins only: a process of its own making would count.
declare -A found_ours=() found_sessions=()
find_ours() {
  local stat fields pid own_session changed=yes
  local -A parent=() session=() started=()
  ours=()
  for stat in "$TMPDIR"/.session.*; do
    [ ! -e "$stat" ] || found_sessions[${stat##*.}]=1
  done
  for stat in /proc/[0-9]*/stat; do
    { read -r fields <"$stat"; } 2>/dev/null || continue
    pid=${stat#/proc/}
    pid=${pid%/stat}
    # pid (comm) state ppid pgrp session ... starttime (the 22nd): comm may hold anything.
    fields=${fields##*) }
    read -r -a fields <<<"$fields"
    [ "${fields[0]}" != Z ] || continue
    parent[$pid]=${fields[1]} session[$pid]=${fields[3]} started[$pid]=${fields[19]}
  done
  own_session=${session[$$]}
  while [ "$changed" = yes ]; do
    changed=no
    for pid in "${!parent[@]}"; do
      [ "${found_ours[$pid]:-}" != "${started[$pid]}" ] || continue
      [ "${parent[$pid]}" = "$$" ] ||
        [ "${found_ours[${parent[$pid]}]:-}" = "${started[${parent[$pid]}]:-none}" ] ||
        [ -n "${found_sessions[${session[$pid]}]:-}" ] || continue
      found_ours[$pid]=${started[$pid]}
      changed=yes
      [ "${session[$pid]}" = "$own_session" ] || found_sessions[${session[$pid]}]=1
    done
  done
  for pid in "${!found_ours[@]}"; do
    [ "${found_ours[$pid]}" != "${started[$pid]:-}" ] || ours+=("$pid")
  done
}

# Whether a script whose TMPDIR holds DIR, or is DIR, is ending all.
outer_ending() {
  local dir=$1
  while [ "${dir:-/}" != / ]; do
    [ ! -e "$dir/.ending" ] || return 0
    dir=${dir%/*}
  done
  return 1
}

# Ends what find_ours finds: stopped while they are gathered, so that none begins another
# meanwhile, then all asked to end at once, as a Ctrl+C asks a process group, and waited for;
# what has not ended within ending_ceiling (a chroot's removal on 2 busy cores takes minutes) is
# killed, and named if even that does not end within a hang ceiling.
ending_ceiling=$((5 * hang_ceiling))
end_ours() {
  local count=-1 deadline=$((SECONDS + ending_ceiling)) killed=no
  find_ours
  : >"$TMPDIR/.ending"
  if ! outer_ending "$outer_tmpdir"; then
    while [ "${#ours[@]}" -gt "$count" ]; do
      count=${#ours[@]}
      [ "$count" -eq 0 ] || kill -STOP "${ours[@]}" 2>/dev/null || true
      find_ours
    done
    [ "${#ours[@]}" -eq 0 ] && return 0
    kill -TERM "${ours[@]}" 2>/dev/null || true
    kill -CONT "${ours[@]}" 2>/dev/null || true
  fi
  while find_ours && [ "${#ours[@]}" -gt 0 ]; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      if [ "$killed" = yes ]; then
        echo "${0##*/}: these did not end, even killed: ${ours[*]}" >&2
        return 1
      fi
      echo "${0##*/}: killing what did not end within $ending_ceiling s: ${ours[*]}" >&2
      kill -KILL "${ours[@]}" 2>/dev/null || true
      killed=yes
      deadline=$((SECONDS + hang_ceiling))
    fi
    sleep 0.1
  done
}

# The exchange's side: its host, the address of a market's ticker there as the program asks for
# it, its stand-in, and the fake curl's directory, to put first on PATH (see
# exchange/fake_curl/curl).
exchange_host=api.btcmarkets.net
ticker_path() { echo "/v3/markets/$1/ticker"; }
ticker_address() { echo "https://$exchange_host$(ticker_path "$1")"; }
fake_curl_dir=$harness/exchange/fake_curl

# The lines of a curl configuration (.curlrc) that send the exchange's host to PORT on the
# loopback, for a curl run with CURL_HOME at the file's directory; port 1 answers nothing.
exchange_curl_config() {
  printf 'connect-to = %s:443:127.0.0.1:%s\nnoproxy = *\n' "$exchange_host" "$1"
}

# Starts the exchange's stand-in in the background, serving from DIR (exchange/standin.py ARG...
# DIR), and waits until it serves; its pid is then in standin. curl reaches it for the
# exchange's host, trusting its certificate, with CURL_HOME=DIR.
start_standin() {
  local dir=${*: -1}
  # A port left from an earlier run in DIR would be taken for this one's.
  rm -f "$dir/port"
  # Taken here: expanded in the background job, it would be the stand-in's own pid.
  local parent=$BASHPID
  STANDIN_PARENT=$parent EXCHANGE_HOST=$exchange_host python3 "$harness/exchange/standin.py" \
    "$@" >"$dir/port" &
  standin=$!
  wait_for standin_up_or_gone "$dir" || true
  [ -s "$dir/port" ] || fail "the exchange's stand-in did not start"
  { exchange_curl_config "$(cat "$dir/port")" && echo "cacert = $dir/cert.pem"; } >"$dir/.curlrc"
}
standin_up_or_gone() { [ -s "$1/port" ] || ! kill -0 "$standin" 2>/dev/null; }

# Reads the program's window through AT-SPI (desktop/read_label.py WHAT ARG...), waiting at the
# most until the hang ceiling.
read_label() { "$harness/desktop/read_label.py" "$@" --timeout "$hang_ceiling"; }

# The value of KEY in the [Desktop Entry] group of the desktop entry FILE; empty without one.
desktop_entry_key() {
  awk -F= -v key="$2" '/^\[/ { group = $0 } group == "[Desktop Entry]" && $1 == key {
    sub(/^[^=]*=/, ""); print }' "$1"
}

# Debian's archive, from which the package phase makes its clean testbeds: RELEASE's lines for
# its sources.list, its main suite, its updates and its security updates, one a line.
debian_mirror=http://deb.debian.org/debian
archive_of() {
  printf '%s\n' "deb $debian_mirror $1 main" "deb $debian_mirror $1-updates main" \
    "deb http://deb.debian.org/debian-security $1-security main"
}

# Whether FILE, a report as the window's label holds it, is the one of examples/holdings.csv at
# the stand-in's prices (exchange/example_report), its time masked; how it differs, if it does,
# on standard error.
is_example_report() {
  { sed -E 's/[0-9]{2}:[0-9]{2}:[0-9]{2}/HH:MM:SS/' "$1" && echo; } |
    diff -u "$harness/exchange/example_report" - >&2
}
