#include "directory/query.h"
