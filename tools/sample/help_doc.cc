#include "tools/sample/help_doc.h"
