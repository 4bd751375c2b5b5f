# shellcheck shell=bash
# The shell tests' fixtures, as support.h and program.h are the GoogleTest ones: replies for the
# fake curl. Sourced after the shell library.

# A ticker reply in the exchange's shape (harness/exchange/ticker_reply.json) for MARKET with
# the best ask ASK, with its line break.
ticker_reply() {
  sed -e "s/@MARKET@/$1/g" -e "s/@ASK@/$2/g" "$harness/exchange/ticker_reply.json"
}

# Writes DIR/holdings.csv (BTC-AUD,0.05, ETH-AUD,1.5 and AUD-AUD,250) and, for the fake curl
# answering from DIR/replies, the replies to its markets (best asks 45010.5 and 3000.25). They
# fail, as an unreachable host does, until DIR/replies/go exists.
write_held_replies() {
  local dir=$1 market
  mkdir -p "$dir/replies"
  printf 'BTC-AUD,0.05\nETH-AUD,1.5\nAUD-AUD,250\n' >"$dir/holdings.csv"
  for market in BTC-AUD:45010.5 ETH-AUD:3000.25; do
    ticker_reply "${market%:*}" "${market#*:}" >"$dir/replies/${market%:*}.reply"
    # shellcheck disable=SC2016 # the reply script expands them, when curl is run
    printf '[ -f "$FAKE_CURL_DIR/go" ] || exit 7\nexec cat "$FAKE_CURL_DIR/%s.reply"\n' \
      "${market%:*}" >"$dir/replies/${market%:*}.sh"
  done
}
