#include "tools/sample/city.h"
