#include "tools/sample/maps.h"
