// The shipped driver's fault switches: none, whatever the environment says.
// The test build tvxdrv_faults links tvx_faults.cpp instead, whose object
// comes before this library's and so takes the place of this definition.
#include "peers/tvxdrv/tvx.h"

const tvx_faults& tvx_fault_config() {
  static const tvx_faults f{};
  return f;
}
