#include "tools/sample/sample.h"
int main() {
  return 0;
}
