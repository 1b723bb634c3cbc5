# Sorting and grouping at the client, over a join of two drivers (the
# customers of sqcus100 in process, their orders of sqord100 on a pipe, n
# of each, as in subquery.sh), which no driver can sort or group:
#   join-sorted    every order with its customer, ordered by the name of
#                  the customer and the order's number (n items; a sort,
#                  n log n by nature)
#   join-grouped   per customer with orders, the number of orders and
#                  their quantity, ordered by the count (n items, n/2
#                  groups; n log n)
# The join alone is subquery.sh's "join". A size below 10,000 runs its
# query as often as it takes to fetch 10,000 rows in one program; the same
# runs over an empty store are taken off as the start-up.
. bench/grow/db/sql.sh
clientsort_targets() { echo tvxdrv tvxdrvlib; }
clientsort_run() {
  local sorted="SELECT o.ordno :l1, c.name :s1 FROM sqord100 o, sqcus100 c WHERE o.cust = c.code ORDER BY c.name, o.ordno"
  local grouped="SELECT c.code :s1, COUNT(*) :l1, SUM(o.qty) :l2 FROM sqord100 o, sqcus100 c WHERE o.cust = c.code GROUP BY c.code ORDER BY 2"
  local s t sizes
  sizes=$(grow_sizes 1000 10000 100000 1000000)
  declare -A b_sorted b_grouped
  sql_install DP
  sql_fill 0 0
  for s in $sizes; do
    t=$(sql_times "$s" 10000)
    [ -n "${b_sorted[$t]:-}" ] && continue
    sql_count "$sorted" 0 "$t" && b_sorted[$t]=$wall_us
    sql_count "$grouped" 0 "$t" && b_grouped[$t]=$wall_us
  done
  for s in $sizes; do
    t=$(sql_times "$s" 10000)
    sql_fill "$s" "$s"
    sql_row join-sorted nlogn "$s" "${b_sorted[$t]}" "$s" "$sorted" 0 "$t"
    sql_row join-grouped nlogn "$s" "${b_grouped[$t]}" $((s / 2)) "$grouped" 0 "$t"
  done
}
