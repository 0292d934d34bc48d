#include "directory/text_utils.h"
