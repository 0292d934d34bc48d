#include "directory/reference.h"
