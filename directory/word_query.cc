#include "directory/word_query.h"
