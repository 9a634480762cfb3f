#include <cstdio>

int main(int argc, char** argv) {
  std::printf("Vantorix.Cef v26.5.0\n");
  return 0;
}
