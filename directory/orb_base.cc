#include "directory/orb_base.h"
