#include "program/ink_measure.h"

#include <cstdio>

int RunInkMeasureMode(const std::string& path) {
  std::printf("ink measurement is not built yet\n");
  return 1;
}
