# Form reads (bench/grow/forms/): a session whose form is a plain dump of N
# fields reads it with read.fast.form again and again. One row grows the
# form (10 to 10,000 fields, each size read so often that a million fields
# are read), the other the reads of a form of 10 fields with a range
# expression each (1,000 to 100,000).
# The session is written into the database and started by ottbenfrms; a
# run without reads is taken off. The fields' variables are the reader's,
# so that no read warns of an unknown field. The time is the run time's
# time on the processor (bench/grow/cpu.bash).
. bench/grow/cpu.bash
forms_targets() { echo tvxdrv tvxdrvlib; }
# forms_make N [RANGES]: the form of N fields and the reader with their
# variables; with RANGES 1 each field has a range expression of its own.
forms_make() {
  local n=$1 ranges=${2:-0} lang dir
  lang=$(sed -n 's/^language: *//p' samples/zre/lib/user.template)
  dir=$zre/forms/fspsmp$lang
  mkdir -p "$dir" "$zre/objs/ottben"
  {
    echo "form dump"
    echo "size 23 79"
    echo "header descr=Bench ftype=0 occurnr=1 step=1"
    awk -v n="$n" -v r="$ranges" 'BEGIN { for (i = 1; i <= n; i++) printf "field row=%d col=%d name=bf%05d type_key=l inpfld=1 maxlen=4%s\n", i % 20 + 1, (i % 7) * 10, i, r ? sprintf(" rang=\"bf%05d<10000\"", i) : "" }'
  } >"$tmp/form.txt"
  "$bin/formasm" "$tmp/form.txt" -o "$dir/fsmp900$lang" >/dev/null
  {
    cat bench/grow/forms/reader.s
    awk -v n="$n" 'BEGIN { for (i = 1; i <= n; i++) printf ".var bf%05d long extern\n", i }'
  } >"$tmp/reader.s"
  "$bin/objasm" "$tmp/reader.s" -o "$zre/objs/ottben/obenfrmr" >/dev/null
}
# forms_once READS: one run over a fresh database.
forms_once() {
  rm -rf "$zre/db"
  grow_tolvex ottbenfrms "$1"
}
forms_run() {
  mkdir -p "$zre/objs/ottben"
  "$bin/objasm" bench/grow/forms/setup.s -o "$zre/objs/ottben/obenfrms" >/dev/null
  echo "*:*:tesk_tvx" >"$zre/lib/tabledef6.2"
  local s reads base
  for s in $(grow_sizes 10 100 1000 10000); do
    forms_make "$s"
    reads=$((1000000 / s))
    grow_cpu_best_with 3 forms_once 0
    base=$cpu_us
    grow_cpu_best_with $((s < 10000 ? 3 : 1)) forms_once "$reads"
    [ "$(grow_logged)" = "$reads" ] || { echo "forms: $(grow_logged) of $reads reads of $s fields" >&2; return 1; }
    grow_row form-fields linear "$s" $((s * reads)) $((cpu_us - base)) "$peak_kb"
  done
  forms_make 10 1
  grow_cpu_best_with 3 forms_once 0
  base=$cpu_us
  for s in $(grow_sizes 1000 10000 100000); do
    grow_cpu_best_with $((s < 100000 ? 3 : 1)) forms_once "$s"
    [ "$(grow_logged)" = "$s" ] || { echo "forms: $(grow_logged) of $s reads" >&2; return 1; }
    grow_row form-reads linear "$s" "$s" $((cpu_us - base)) "$peak_kb"
  done
}
