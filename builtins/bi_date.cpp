// Date and week built-ins: day numbers to and from calendar dates, weeks
// and date texts, typed dates by input format, and gregdate's variables.
// The calendar is the system layer's; outputs are written with put_lval.
#include <cstring>
#include <string>

#include "builtins/bi_builtins.h"
#include "builtins/bi_proc_int.h"
#include "builtins/bi_time.h"
#include "builtins/bi_time_int.h"
#include "general/lib/al_1/al_cal.h"
#include "general/lib/al_1/al_dte.h"
#include "general/lib/al_1/al_user.h"
#include "logic/mir/mir/mr_access.h"

namespace {

// The three parts are stored only after daynum_to_date reports 0. On any other code the call
// returns -1 and the caller's year, month and day keep their old values; y, m and d must not be
// read then, as nothing has initialised them here.
int bi_num_to_date(int argc) {
  if (!bi_time_need(argc, 4, "num.to.date")) return 0;
  int32_t y, m, d;
  if (daynum_to_date(get_lval_arg(arg(0)), &y, &m, &d) != 0) return ret_lval(-1), 0;
  put_lval(arg(1), y);
  put_lval(arg(2), m);
  put_lval(arg(3), d);
  ret_lval(0);
  return 0;
}

// Takes year, month and day in that order and passes on the result of date_to_daynum unchanged, so
// a date the calendar refuses is answered in the calendar's own way, with no extra check here.
int bi_date_to_num(int argc) {
  if (!bi_time_need(argc, 3, "date.to.num")) return 0;
  ret_lval(date_to_daynum(get_lval_arg(arg(0)), get_lval_arg(arg(1)), get_lval_arg(arg(2))));
  return 0;
}

// With a fifth argument the week is counted by week-years.
int bi_num_to_week(int argc) {
  if (!bi_time_need(argc, 4, "num.to.week")) return 0;
  int32_t wd, yd, wk, wy;
  // The week-year is asked for only when a fifth argument exists to receive it. With four
  // arguments the pointer is null and wy stays unset, so the store below must keep the same argc >
  // 4 test.
  if (daynum_to_week(get_lval_arg(arg(0)), nullptr, &wd, &yd, &wk, argc > 4 ? &wy : nullptr) != 0)
    return ret_lval(-1), 0;
  put_lval(arg(1), wd);
  put_lval(arg(2), yd);
  put_lval(arg(3), wk);
  if (argc > 4) put_lval(arg(4), wy);
  ret_lval(0);
  return 0;
}

int bi_week_to_num(int argc) {
  if (!bi_time_need(argc, 3, "week.to.num")) return 0;
  ret_lval(week_to_daynum(get_lval_arg(arg(0)), get_lval_arg(arg(1)), get_lval_arg(arg(2))));
  return 0;
}

// Layouts 0 to 3: dateformat; with datesep; with a four-digit year; both.
const char* layout_of(int32_t code) {
  // A configured layout wins and the literal is used only while the setting is empty: code 2 with
  // an empty al_date_fmt4 gives "YYYYMMDD". Codes outside 1 to 3, such as 0, 7 or -1, take the
  // default branch.
  switch (code) {
    case 1: return al_date_fmt2[0] ? al_date_fmt2 : "YY/MM/DD";
    case 2: return al_date_fmt4[0] ? al_date_fmt4 : "YYYYMMDD";
    case 3: return al_date_fmt4s[0] ? al_date_fmt4s : "YYYY/MM/DD";
    default: return al_settings.dateformat[0] ? al_settings.dateformat : "YYMMDD";
  }
}

int bi_num_to_date_s(int argc) {
  if (!bi_time_need(argc, 2, "num.to.date$")) return 0;
  int32_t n = get_lval_arg(arg(0));
  char out[16];
  int32_t len = daynum_to_date_text(n, layout_of(get_lval_arg(arg(1))), out, sizeof out);
  // A negative length means that no text was made; it is turned into 0, so the program gets an
  // empty string and out is not read.
  return ret_sval(out, len < 0 ? 0 : len), 0;
}

int bi_w_to_dat_s(int argc) {
  if (!bi_time_need(argc, 3, "w.to.dat$")) return 0;
  char out[16];
  int32_t len = w_to_date_text(get_lval_arg(arg(0)), get_lval_arg(arg(1)), get_lval_arg(arg(2)), out, sizeof out);
  return ret_sval(out, len < 0 ? 0 : len), 0;
}

int bi_inputstr_to_date(int argc) {
  if (!bi_time_need(argc, 2, "inputstr.to.date")) return 0;
  std::string text = bi_sarg(argc, 0, 256, true);
  std::string format = bi_sarg(argc, 1, 64, true);
  ret_lval(al_date_from_input(text.c_str(), format.c_str(), nullptr));
  return 0;
}

int bi_date_to_inputstr(int argc) {
  if (!bi_time_need(argc, 3, "date.to.inputstr$")) return 0;
  int32_t n = get_lval_arg(arg(0));
  std::string format = bi_sarg(argc, 1, 64, true);
  char out[32];
  int32_t len = al_date_to_input(n, format.c_str(), out, sizeof out, get_lval_arg(arg(2)), nullptr);
  return ret_sval(out, len < 0 ? 0 : len), 0;
}

// Works on the calling program's variables "dat$" (YYMMDD) and
// "firstweek$", "daynr1", "daynr2" and "week"; missing ones are skipped.
int bi_gregdate(int) {
  char text[16] = {};
  get_sval_by_name("dat$", text, sizeof text);
  char first_week[8] = {};
  int32_t wd = 0, yd = 0, wk = 0;
  al_gregdate(text, first_week, &wd, &yd, &wk);
  // An empty first_week leaves the program's "firstweek$" as it was, while the three numbers are
  // written in either case, as 0 when al_gregdate sets nothing. Results travel through these
  // variables alone; no return value is set.
  if (first_week[0]) put_sval_by_name("firstweek$", first_week);
  put_ival_by_name("daynr1", wd);
  put_ival_by_name("daynr2", yd);
  put_ival_by_name("week", wk);
  return 0;
}

}  // namespace

const builtin_impl bi_date_builtins[] = {
    {"num.to.date", bi_num_to_date},
    {"date.to.num", bi_date_to_num},
    {"num.to.week", bi_num_to_week},
    {"week.to.num", bi_week_to_num},
    {"num.to.date$", bi_num_to_date_s},
    {"w.to.dat$", bi_w_to_dat_s},
    {"inputstr.to.date", bi_inputstr_to_date},
    {"date.to.inputstr$", bi_date_to_inputstr},
    {"gregdate", bi_gregdate},
    {nullptr, nullptr},
};
