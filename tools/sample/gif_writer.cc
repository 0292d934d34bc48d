#include "tools/sample/gif_writer.h"
