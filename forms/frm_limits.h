// The built-ins of frm_limits.cpp: set.min, set.max, set.fmin, set.fmax,
// is.option.on, enum.descr$, yrl.build, yrl.field, act.zoom and
// reset.zoom.info. They act on the current form and field of the process
// and draw nothing but the form's look around a zoom.
#pragma once

struct builtin_impl;
extern const builtin_impl frm_limit_builtins[];
