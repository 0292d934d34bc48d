#include "directory/text_format.h"
