#include "tools/sample/reference_gen.h"
