#include "directory/state_handle.h"
