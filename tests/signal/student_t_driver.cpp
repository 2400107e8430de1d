// Student's t quantiles for student_t.py: reads "p degrees" pairs (p in any
// form strtod reads, hex floats included) and prints each quantile as an
// exact hex float, one a line.
#include <cstdio>
#include <cstdlib>

#include "signal/StudentT.h"

int main() {
  char p[128];
  long degrees = 0;
  while (std::scanf("%127s %ld", p, &degrees) == 2) {
    std::printf("%a\n", StudentT::StudentQuantile(std::strtod(p, nullptr), static_cast<int>(degrees)));
  }
  return 0;
}
