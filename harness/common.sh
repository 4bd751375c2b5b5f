# Sourced by ./run, ./test, ./benchmark, fuzz/run and docs/screenshot, so that they agree on
# how many jobs build and test at once and on the virtual display the program runs under.

# Parallel jobs: PORTFOLIO_TICKER_JOBS when set, else one per processor.
jobs=${PORTFOLIO_TICKER_JOBS:-$(nproc)}

# Runs the command under a virtual X display of its own, reachable by no network client. Without
# -noreset the server restarts whenever its last client leaves, refusing connections meanwhile.
under_display() {
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp -noreset" "$@"
}
