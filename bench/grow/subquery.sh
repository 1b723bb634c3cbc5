# Sub-queries and joins at the client: the customers of sqcus100 with the
# driver in process, their orders of sqord100 with a second driver on a
# pipe (as the two-driver layout of tests/sql), n of each; half the
# customers have orders. Each workload fetches every row of its query:
#   subquery-correlated   the orders whose customer exists, by a COUNT
#                         sub-query on the other driver for each order,
#                         by the customer's key (n items)
#   subquery-in           the customers with orders, by an IN sub-query
#                         whose set of n/2 values the client builds (n
#                         items)
#   join                  every order with its customer's name (n items)
# A size below 10,000 runs its query as often as it takes to fetch 10,000
# rows in one program; the same runs over an empty store are taken off as
# the start-up.
. bench/grow/db/sql.sh
subquery_targets() { echo tvxdrv tvxdrvlib; }
subquery_run() {
  local corr="SELECT o.ordno :l1 FROM sqord100 o WHERE 0 < (SELECT COUNT(*) FROM sqcus100 c WHERE c.code = o.cust)"
  local in="SELECT c.code :s1 FROM sqcus100 c WHERE c.code IN (SELECT o.cust FROM sqord100 o)"
  local join="SELECT o.ordno :l1, c.name :s1 FROM sqord100 o, sqcus100 c WHERE o.cust = c.code"
  local s t sizes
  sizes=$(grow_sizes 1000 10000 100000 1000000)
  declare -A b_corr b_in b_join
  sql_install DP
  sql_fill 0 0
  for s in $sizes; do
    t=$(sql_times "$s" 10000)
    [ -n "${b_corr[$t]:-}" ] && continue
    sql_count "$corr" 0 "$t" && b_corr[$t]=$wall_us
    sql_count "$in" 0 "$t" && b_in[$t]=$wall_us
    sql_count "$join" 0 "$t" && b_join[$t]=$wall_us
  done
  for s in $sizes; do
    t=$(sql_times "$s" 10000)
    sql_fill "$s" "$s"
    sql_row subquery-correlated linear "$s" "${b_corr[$t]}" "$s" "$corr" 0 "$t"
    sql_row subquery-in linear "$s" "${b_in[$t]}" $((s / 2)) "$in" 0 "$t"
    sql_row join linear "$s" "${b_join[$t]}" "$s" "$join" 0 "$t"
  done
}
