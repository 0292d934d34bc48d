#include "directory/record_builder.h"
