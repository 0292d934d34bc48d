#include "directory/result_order.h"
