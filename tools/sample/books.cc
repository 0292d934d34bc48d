#include "tools/sample/books.h"
