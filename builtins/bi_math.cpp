// Math built-ins: rounding by the system's rule, conversions between
// numbers and texts, edit masks, the floating-point functions, the integer
// power and the two random generators.
//
// Floating point runs with the traps masked: a function whose finite
// arguments give an infinite result raises the process's float exception,
// as the interpreter's arithmetic does; a NaN is returned as the math
// library gives it.
#include <cmath>
#include <csignal>
#include <cstring>

#include "builtins/bi_builtins.h"
#include "builtins/bi_fmt.h"
#include "builtins/bi_fmt_int.h"
#include "general/lib/al_1/al_mask.h"
#include "general/lib/al_1/al_num.h"
#include "general/lib/al_1/al_rand.h"
#include "logic/mir/mir/mr_access.h"
#include "logic/mir/mir/mr_stop.h"

namespace {

// The generator of random and srand: the C library's reference generator,
// 0 to 32767, one for the run time.
uint32_t g_rand_next = 1;

int32_t next_rand() {
  // Unsigned arithmetic wraps at 2^32, which the generator relies on. From the state 1 the next is
  // 1103527590, and its bits 16 to 30 give 16838 as the first number.
  g_rand_next = g_rand_next * 1103515245u + 12345u;
  return static_cast<int32_t>((g_rand_next >> 16) & 0x7FFF);
}

double checked(double r, double a, double b = 0.0) {
  // Only an infinity that arises from finite input raises: log(0) does, exp of an infinite
  // argument does not. Functions of one argument leave b at 0, which is finite.
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) fpe_handler(SIGFPE);
  return r;
}

double x_arg(int i) { return get_dval_arg(arg(i)); }
int32_t n_arg(int i) { return get_lval_arg(arg(i)); }

int bi_halfadj(int argc) {
  // When the argument count is refused, the function ends before it reads an argument; the other
  // built-ins here follow the same pattern.
  if (!bi_time_need(argc, 2, "halfadj")) return 0;
  ret_dval(al_round(x_arg(0), n_arg(1), AL_ROUND_HALF));
  return 0;
}

int bi_round(int argc) {
  if (!bi_time_need(argc, 3, "round")) return 0;
  ret_dval(al_round(x_arg(0), n_arg(1), n_arg(2)));
  return 0;
}

// x rounded to the decimals of the format's number directive.
int bi_format_round(int argc) {
  if (!bi_time_need(argc, 2, "format.round")) return 0;
  double x = x_arg(0);
  int32_t mode = argc >= 3 ? n_arg(2) : AL_ROUND_HALF;
  char num[AL_DTOA_SIZE], format[1024];
  fmt_text f;
  // If the format gives no text, x is returned unrounded.
  if (!fmt_arg_text(arg(1), num, sizeof num, &f, "format.round")) return ret_dval(x), 0;
  // The format is copied because it comes with a length, while al_format_digits gets a
  // zero-terminated text. More than 1023 bytes are cut off.
  int32_t n = f.len < static_cast<int32_t>(sizeof format) ? f.len : static_cast<int32_t>(sizeof format) - 1;
  memcpy(format, f.data, static_cast<size_t>(n));
  format[n] = 0;
  int32_t before = 0, after = 0;
  // A format without a number directive leaves x as it is. With 2 decimals and the default mode,
  // 3.14159 becomes 3.14.
  if (al_format_digits(format, &before, &after, nullptr) != 0) x = al_round(x, after, mode);
  ret_dval(x);
  return 0;
}

int bi_double_cmp(int argc) {
  if (!bi_time_need(argc, 3, "double.cmp")) return 0;
  ret_lval(al_double_cmp_eps(x_arg(0), x_arg(1), x_arg(2)));
  return 0;
}

int bi_abs(int argc) {
  if (!bi_time_need(argc, 1, "abs")) return 0;
  const symbol* s = arg(0);
  // The low three flag bits hold the type; a double gives a double, and other values are taken as
  // integers.
  if ((s->flags & 7) == SYMF_DOUBLE) {
    ret_dval(std::fabs(get_dval_arg(s)));
  } else {
    int32_t v = get_lval_arg(s);
    // Negated as unsigned, because -v would overflow for the smallest integer; -2147483648 comes
    // back unchanged.
    ret_lval(v < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(v)) : v);
  }
  return 0;
}

// The value's text shaped by the mask; on failure the overflow characters,
// the log line and a warning to the display.
int bi_edit(int argc) {
  if (!bi_time_need(argc, 2, "edit$")) return 0;
  char vnum[AL_DTOA_SIZE], mnum[AL_DTOA_SIZE];
  fmt_text v, m;
  if (!fmt_arg_text(arg(0), vnum, sizeof vnum, &v, "edit$") || !fmt_arg_text(arg(1), mnum, sizeof mnum, &m, "edit$"))
    return fmt_ret_empty();
  // The result, then zero-terminated copies of mask and value above it.
  char* out = string_stack_room(m.len + 1 + m.len + 1 + v.len + 1);
  if (!out) return fmt_ret_empty();
  // The three texts lie one after another in a single piece of room. With a mask of 3 characters,
  // out takes bytes 0 to 3, mask 4 to 7, and value starts at 8.
  char* mask = out + m.len + 1;
  char* value = mask + m.len + 1;
  memcpy(mask, m.data, static_cast<size_t>(m.len));
  mask[m.len] = 0;
  memcpy(value, v.data, static_cast<size_t>(v.len));
  value[v.len] = 0;
  if (!al_edit_mask(value, mask, out, static_cast<size_t>(m.len) + 1)) {
    prtf_log_overflow(mask, value);
    proc_message(2, "Overflow: format='%s' value='%s'", mask, value);
  }
  // Returned also after an overflow, since out then holds the overflow characters.
  return ret_sval(out, static_cast<int32_t>(strlen(out)));
}

int bi_str(int argc) {
  if (!bi_time_need(argc, 1, "str$")) return 0;
  char num[AL_DTOA_SIZE];
  fmt_text t;
  if (!fmt_arg_text(arg(0), num, sizeof num, &t, "str$")) return fmt_ret_empty();
  return ret_sval_ex(t.data, t.len, t.tss);
}

int bi_int(int argc) {
  if (!bi_time_need(argc, 1, "int")) return 0;
  const symbol* s = arg(0);
  if ((s->flags & 7) == SYMF_DOUBLE) {
    double d = get_dval_arg(s);
    // The small step away from zero makes up for binary rounding: 0.29 * 100 is 28.999999999999996
    // and would lose its last unit if cut off, but with the step it is just above 29. Negative
    // values are moved down in the same way.
    ret_lval(double_to_long(d < 0 ? d - 1e-7 : d + 1e-7));
  } else {
    ret_lval(get_lval_arg(s));
  }
  return 0;
}

int bi_lval(int argc) {
  if (!bi_time_need(argc, 1, "lval")) return 0;
  // Unlike int, this adds no small step to a double before the conversion.
  ret_lval(n_arg(0));
  return 0;
}

int bi_val(int argc) {
  if (!bi_time_need(argc, 1, "val")) return 0;
  ret_dval(x_arg(0));
  return 0;
}

// The functions of one argument.
template <double (*F)(double)>
int unary(int argc) {
  // One template serves many built-ins, so the name for the argument check comes from the entry
  // being run.
  if (!bi_time_need(argc, 1, cpu.builtin ? builtin_entry_name(cpu.builtin) : "")) return 0;
  double x = x_arg(0);
  ret_dval(checked(F(x), x));
  return 0;
}

// The std functions are overloaded for several types; these wrappers give the template one plain
// function of double each.
double f_cos(double x) { return std::cos(x); }
double f_sin(double x) { return std::sin(x); }
double f_tan(double x) { return std::tan(x); }
double f_acos(double x) { return std::acos(x); }
double f_asin(double x) { return std::asin(x); }
double f_atan(double x) { return std::atan(x); }
double f_cosh(double x) { return std::cosh(x); }
double f_sinh(double x) { return std::sinh(x); }
double f_tanh(double x) { return std::tanh(x); }
double f_exp(double x) { return std::exp(x); }
double f_log(double x) { return std::log(x); }
double f_log10(double x) { return std::log10(x); }
double f_sqrt(double x) { return std::sqrt(x); }

int bi_atan2(int argc) {
  if (!bi_time_need(argc, 2, "atan2")) return 0;
  double y = x_arg(0), x = x_arg(1);
  // The order is y, then x, as in the C library: atan2(1, 0) is half of pi.
  ret_dval(checked(std::atan2(y, x), y, x));
  return 0;
}

int bi_pow(int argc) {
  if (!bi_time_need(argc, 2, "pow")) return 0;
  double a = x_arg(0), b = x_arg(1);
  // pow(0, -1) is infinite from finite arguments and raises the exception, while pow(-8, 0.5) is a
  // NaN and is returned.
  ret_dval(checked(std::pow(a, b), a, b));
  return 0;
}

int bi_lpow(int argc) {
  if (!bi_time_need(argc, 2, "lpow")) return 0;
  int32_t n = n_arg(0), m = n_arg(1);
  // A negative exponent has no integer result in general, so it is reported before al_ipow is
  // reached, and -1 is set as the value.
  if (m < 0) {
    process_fatal_error("Error in lpow(%d, %d)\n", n, m);
    ret_lval(-1);
    return 0;
  }
  ret_lval(al_ipow(n, m));
  return 0;
}

// On a tie the first.
int bi_max(int argc) {
  if (!bi_time_need(argc, 2, "max")) return 0;
  double a = x_arg(0), b = x_arg(1);
  // Comparisons with a NaN are false, so a is returned then too: max(1, NaN) is 1, but max(NaN, 1)
  // is NaN. The same holds for min.
  ret_dval(b > a ? b : a);
  return 0;
}

int bi_min(int argc) {
  if (!bi_time_need(argc, 2, "min")) return 0;
  double a = x_arg(0), b = x_arg(1);
  ret_dval(b < a ? b : a);
  return 0;
}

int bi_random(int) {
  ret_lval(next_rand());
  return 0;
}

int bi_srand(int argc) {
  if (!bi_time_need(argc, 1, "srand")) return 0;
  // The seed is the whole state, so equal seeds repeat the same numbers; srand(1) brings back the
  // sequence of a fresh run.
  g_rand_next = static_cast<uint32_t>(n_arg(0));
  return 0;
}

int bi_rnd_init(int argc) {
  if (!bi_time_need(argc, 1, "rnd.init")) return 0;
  // Seeds the generator behind rnd.i and rnd.d, whose state is apart from g_rand_next; srand has
  // no effect on it.
  al_random_seed(static_cast<uint32_t>(n_arg(0)));
  return 0;
}

// A bound of 0 or less gives 0.
int bi_rnd_i(int argc) {
  if (argc < 1) {
    ret_lval(static_cast<int32_t>(al_random() & 0x7FFF));
    return 0;
  }
  int32_t n = n_arg(0);
  // The bound is tested as a signed number before the cast, which would turn -1 into a huge bound.
  // The mask keeps results within 32767 even for larger bounds.
  ret_lval(n <= 0 ? 0 : static_cast<int32_t>(al_random_range(static_cast<uint32_t>(n)) & 0x7FFF));
  return 0;
}

// Above 0 and at most 1.
int bi_rnd_d(int) {
  // Adding 1.0 keeps both divisors above 0 and makes the sums doubles, so the largest random
  // number can't wrap to 0. Dividing the smaller by the larger, 1 and 4 give 0.25, and equal
  // values give 1.
  double a = al_random() + 1.0, b = al_random() + 1.0;
  ret_dval(a < b ? a / b : b / a);
  return 0;
}

}  // namespace

// Ties the names of the language to the functions above; the pair of null pointers marks the end
// and must stay last.
const builtin_impl bi_math_builtins[] = {
    {"halfadj", bi_halfadj},
    {"round", bi_round},
    {"format.round", bi_format_round},
    {"double.cmp", bi_double_cmp},
    {"abs", bi_abs},
    {"edit$", bi_edit},
    {"str$", bi_str},
    {"int", bi_int},
    {"lval", bi_lval},
    {"val", bi_val},
    {"cos", unary<f_cos>},
    {"sin", unary<f_sin>},
    {"tan", unary<f_tan>},
    {"acos", unary<f_acos>},
    {"asin", unary<f_asin>},
    {"atan", unary<f_atan>},
    {"cosh", unary<f_cosh>},
    {"sinh", unary<f_sinh>},
    {"tanh", unary<f_tanh>},
    {"exp", unary<f_exp>},
    {"log", unary<f_log>},
    {"log10", unary<f_log10>},
    {"sqrt", unary<f_sqrt>},
    {"atan2", bi_atan2},
    {"pow", bi_pow},
    {"lpow", bi_lpow},
    {"max", bi_max},
    {"min", bi_min},
    {"random", bi_random},
    {"srand", bi_srand},
    {"rnd.init", bi_rnd_init},
    {"rnd.i", bi_rnd_i},
    {"rnd.d", bi_rnd_d},
    {nullptr, nullptr},
};
