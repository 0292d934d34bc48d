#include "tools/sample/adverts.h"
