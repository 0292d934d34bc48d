#include "directory/book_context.h"
