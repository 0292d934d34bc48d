#include "tools/sample/geo_tables.h"
